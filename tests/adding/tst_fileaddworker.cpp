#include "testmain.h"

#include <QProcess>
#include <QSettings>

#include "addingfixture.h"
#include "recordingprompter.h"

using namespace AddingFixture;

namespace {
// A worker that asks itself to stop at the third poll after a file of the given name
// begins: in the middle of writing its blocks.
class MidFileStoppingWorker : public FileAddWorker
{
public:
    QString fileName;
    std::atomic_bool armed{false};
    int polls = 0;
    bool getStopFlag() override
    {
        if (armed && ++polls == 3) {
            armed = false;
            sendStop();
        }
        return FileAddWorker::getStopFlag();
    }
};

// What the worker tells the progress window, in order: "reset" (a counted loop starts the
// bar again), "progress <percent>", and the detail lines. Recorded on the worker's thread.
struct ProgressLog {
    QMutex mutex;
    QStringList events;
    explicit ProgressLog(FileAddWorker* worker)
    {
        QObject::connect(worker, &FileAddWorker::prepareProgressBar, worker, [this] { record("reset"); },
                         Qt::DirectConnection);
        QObject::connect(worker, &FileAddWorker::progress, worker,
                         [this](float p) { record(QStringLiteral("progress %1").arg(double(p))); }, Qt::DirectConnection);
        QObject::connect(worker, &FileAddWorker::doingSomething, worker, [this](const QString& t) { record(t); },
                         Qt::DirectConnection);
    }
    void record(const QString& event)
    {
        QMutexLocker lock(&mutex);
        events << event;
    }
    QStringList taken()
    {
        QMutexLocker lock(&mutex);
        return events;
    }
};

} // namespace

// The worker's operation frame: states, savepoints, stops, failures.
class TestFileAddWorker : public QObject
{
    Q_OBJECT

    RecordingPrompter prompter;

private slots:
    void init()
    {
        resetAddingSettings();
        QSettings().setValue("PreferencesDialog/autoTagging", false);
    }

    void refusalsAndTheDuplicateWait()
    {
        TestDatabase t;
        const QString a = t.dir.filePath("src/a.txt");
        const QString b = t.dir.filePath("src/b.txt");
        QVERIFY(writeFile(a, "a"));
        QVERIFY(writeFile(b, "b"));
        WorkerRun run;
        // A stop with nothing running changes nothing.
        run.worker->sendStop();
        QCOMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        QVERIFY(!run.worker->getStopFlag());

        run.answerDuplicates = false;
        run.start({a});
        QTRY_COMPARE(run.duplicatesReadyCount, 1);
        QCOMPARE(run.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        // A second request while the choice is awaited is dropped, not kept for later.
        run.start({b});
        QMetaObject::invokeMethod(run.worker, "internaliseFiles", Qt::QueuedConnection, Q_ARG(idList, idList{1}));
        // The finalisation from another thread than the worker's does nothing.
        QMetaObject::invokeMethod(run.worker, "finaliseOperation", Qt::DirectConnection);
        QTest::qWait(50);
        QCOMPARE(run.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        QCOMPARE(run.duplicatesReadyCount, 1);

        QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList()));
        QTRY_COMPARE(run.finished, 1);
        QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        QCOMPARE(t.sortedFileNames(), QStringList{"a.txt"});
        // A duplicate choice that comes late is refused.
        QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList()));
        run.answerDuplicates = true;
        QVERIFY(run.add({b}));
        QCOMPARE(t.sortedFileNames(), (QStringList{"a.txt", "b.txt"}));
        QCOMPARE(run.finished, 2);
    }

    // A file that fails undoes itself alone; the user learns which and why.
    void oneFailingFileUndoesOnlyItself()
    {
        TestDatabase t;
        QMap<QString, QByteArray> contents;
        const QStringList paths =
            writeNumberedFiles(t.dir.filePath("src"), "f%1.txt", 25, [](int i) { return 1000 + i; }, &contents);
        const QString victim = paths[12];
        WorkerRun run;
        connect(run.worker, &FileAddWorker::doingSomething, run.worker,
                [&](const QString& text) {
                    if (text == "Adding " + QFileInfo(victim).fileName())
                        QFile::remove(victim);
                },
                Qt::DirectConnection);
        QList<float> progress;
        connect(run.worker, &FileAddWorker::progress, run.worker, [&](float p) { progress << p; }, Qt::DirectConnection);
        QVERIFY(run.add(paths));
        QCOMPARE(run.errors, QStringList{"Error adding file : The file " + QFileInfo(victim).absoluteFilePath() +
                                         " could not be opened: it is no longer there."});
        QStringList expected = contents.keys();
        expected.removeAll(QFileInfo(victim).fileName());
        QCOMPARE(t.sortedFileNames(), expected);
        for (id f : t.db->listResults("SELECT file_id FROM files;"))
            QVERIFY(storedContents(t.db, f) == contents.value(t.db->getFileName(f)));
        QCOMPARE(progress.mid(progress.size() - 25, 3), (QList<float>{0, 4, 8}));
        QCOMPARE(progress.last(), 96.0f);
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // The ids of an operation are read once and then advanced file by file.
    void idsFollowOnWithinAnOperation()
    {
        TestDatabase t;
        DatabaseFixture::File old(QStringLiteral("old"));
        old.withId(10).withContents(QByteArray("")).withStorage(20).withCode(QStringLiteral("BBBB222")).withLoad(500);
        old.withThumbnail(7, QByteArray("x"));
        t.rows().addFile(old);
        QVERIFY(writeFile(t.dir.filePath("src/1.png"), encodedPicture(30, 20, Qt::red)));
        QVERIFY(writeFile(t.dir.filePath("src/2.txt"), patternBytes(10000001, 5)));
        QVERIFY(writeFile(t.dir.filePath("src/3.png"), encodedPicture(30, 20, Qt::blue)));
        WorkerRun run;
        QVERIFY(run.add({t.dir.filePath("src/1.png"), t.dir.filePath("src/2.txt"), t.dir.filePath("src/3.png")}));
        QSqlQuery q = t.db->query("SELECT file_id, load_id, storage_id, thumbnail_id FROM files WHERE file_id>10 "
                                  "ORDER BY file_id;");
        QList<QList<qint64>> rows;
        if (q.isValid())
            do
                rows << QList<qint64>{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toLongLong(),
                                      q.value(3).toLongLong()};
            while (q.next());
        q.finish();
        QCOMPARE(rows, (QList<QList<qint64>>{{11, 501, 21, 8}, {12, 502, 22, 0}, {13, 503, 24, 9}}));
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    void stops_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("firstStageKept"); // how many of x.txt, f01..f12, big.bin stay
        QTest::newRow("during the walk") << "walk" << 0;
        QTest::newRow("during hashing") << "hashing" << 0;
        QTest::newRow("in the middle of a 25 MB file") << "big" << 10;
        QTest::newRow("while the duplicate choice waits") << "choice" << 14;
        QTest::newRow("in the second stage") << "second" << 14;
    }
    void stops()
    {
        QFETCH(QString, where);
        QFETCH(int, firstStageKept);
        QSettings().setValue("PreferencesDialog/checkForNameDuplicates", true);
        TestDatabase t;
        const QString src = t.dir.filePath("src");
        QVERIFY(writeFile(src + "/old/report.txt", "old report"));
        QVERIFY(writeFile(src + "/Dir/x.txt", "x"));
        QStringList order{"x.txt"};
        QStringList paths{src + "/Dir"};
        for (int i = 1; i <= 12; ++i) {
            paths << src + QString("/f%1.txt").arg(i, 2, 10, QChar('0'));
            order << QFileInfo(paths.last()).fileName();
            // f01 and f02 have equal sizes, so they are hashed.
            QVERIFY(writeFile(paths.last(), patternBytes(i <= 2 ? 500 : 500 + i, quint32(i))));
        }
        paths << src + "/big.bin";
        order << "big.bin";
        QVERIFY(writeFile(paths.last(), patternBytes(25000000, 99)));
        paths << src + "/new/report.txt";
        QVERIFY(writeFile(paths.last(), "new report!"));
        const auto before = fingerprints(src);

        auto* worker = new MidFileStoppingWorker;
        WorkerRun run(worker);
        QVERIFY(run.add({src + "/old/report.txt"}));
        const int finishedBefore = run.finished;

        connect(worker, &FileAddWorker::doingSomething, worker,
                [&, worker](const QString& text) {
                    if ((where == "walk" && text.startsWith("Examining directory")) ||
                        (where == "hashing" && text.startsWith("Grouping by content...\nExamining file number  0")) ||
                        (where == "second" && text == "Adding report.txt"))
                        worker->sendStop();
                    if (where == "big" && text == "Adding big.bin")
                        worker->armed = true;
                },
                Qt::DirectConnection);
        if (where == "choice")
            connect(worker, &FileAddWorker::duplicatesReady, worker, [worker] { worker->sendStop(); },
                    Qt::DirectConnection);
        run.choose = [](const PresentableDuplicates& d) {
            idList all;
            for (const auto& g : d.nameMatches)
                for (const PresentableDuplicate& p : g.first)
                    all << p.id;
            return all;
        };
        run.start(paths);
        QVERIFY(QTest::qWaitFor([&] { return run.finished > finishedBefore && run.worker->getState() == FileAddWorker::Ready; },
                                60000));
        QTest::qWait(20); // let the queued ends of the stop run

        QStringList expected = order.mid(0, firstStageKept);
        expected << "report.txt";
        expected.sort();
        QCOMPARE(t.sortedFileNames(), expected);
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(storageProblems(t.db), QStringList());
        QCOMPARE(fingerprints(src), before);
        QVERIFY(!run.worker->getStopFlag());
        QCOMPARE(run.worker->getState(), int(FileAddWorker::Ready));

        // The worker takes the next operation.
        QVERIFY(writeFile(src + "/after.txt", "after"));
        QVERIFY(run.add({src + "/after.txt"}));
        QCOMPARE(t.count("SELECT COUNT(*) FROM files WHERE file_name='after.txt';"), qint64(1));
    }

    // A full database: the failing files are reported, none of the files stored before
    // is lost, and the database stays sound.
    void fullDisk()
    {
        TestDatabase t;
        QMap<QString, QByteArray> contents;
        const QStringList paths =
            writeNumberedFiles(t.dir.filePath("src"), "g%1.bin", 10, [](int) { return 200000; }, &contents);
        const auto before = fingerprints(t.dir.filePath("src"));
        WorkerRun run;
        connect(run.worker, &FileAddWorker::doingSomething, run.worker,
                [&](const QString& text) {
                    if (text == "Gathering file information") {
                        Database* db = run.worker->database();
                        const qint64 pages = db->query("PRAGMA page_count;").value(0).toLongLong();
                        const qint64 pageSize = db->query("PRAGMA page_size;").value(0).toLongLong();
                        // Room for about four of the ten files.
                        db->query(QString("PRAGMA max_page_count=%1;").arg(pages + 800000 / pageSize));
                    }
                },
                Qt::DirectConnection);
        run.start(paths);
        QVERIFY(QTest::qWaitFor([&] { return !run.errors.isEmpty() && run.worker->getState() == FileAddWorker::Ready; },
                                60000));
        QTest::qWait(20);
        // Every source file is either stored whole or named in a report: nothing is lost
        // silently. SQLite may give up the whole transaction on a full database; the report
        // then says that no file of the operation was stored.
        const QStringList stored = t.sortedFileNames();
        QStringList reported;
        bool allLost = false;
        // Left-out files come in one list at the end of the operation, one entry each.
        QStringList entries;
        for (const QString& e : run.errors) {
            if (e.startsWith("Error adding files: ") && e.contains(" were not added:\n\n"))
                for (const QString& entry : e.section("\n\n", 1).split("\n\n"))
                    entries << "Error adding file : " + entry;
            else
                entries << e;
        }
        for (const QString& e : entries) {
            if (e.startsWith("Error adding file : There is not enough room in the database for the file ")) {
                reported << QFileInfo(e.section("for the file ", 1).section(" .\n", 0, 0)).fileName();
            } else {
                QVERIFY2(e.startsWith("Error adding files: The database ended the operation's transaction while adding ") &&
                             e.endsWith("none of the files of this operation were stored."),
                         qPrintable(e));
                allLost = true;
            }
        }
        // The room is checked before each file, so the files that fit stay.
        QVERIFY(!allLost);
        {
            QVERIFY(!stored.isEmpty());
            QStringList all = stored + reported;
            all.sort();
            QCOMPARE(all, contents.keys());
        }
        for (id f : t.db->listResults("SELECT file_id FROM files;"))
            QVERIFY(storedContents(t.db, f) == contents.value(t.db->getFileName(f)));
        QCOMPARE(storageProblems(t.db), QStringList());
        QCOMPARE(fingerprints(t.dir.filePath("src")), before);
    }

    // A transaction that the database ends by itself in the middle of an add (as SQLite does
    // on some errors) is reported; nothing is announced as added, and the worker goes on.
    void abortedTransactionIsReported()
    {
        TestDatabase t;
        QMap<QString, QByteArray> contents;
        const QStringList paths =
            writeNumberedFiles(t.dir.filePath("src"), "h%1.txt", 3, [](int i) { return 100 + i; }, &contents);
        WorkerRun run;
        connect(run.worker, &FileAddWorker::doingSomething, run.worker,
                [&](const QString& text) {
                    if (text == "Gathering file information")
                        run.worker->database()->query("CREATE TEMP TRIGGER refuse AFTER INSERT ON main.storage "
                                                      "WHEN NEW.storage_id > 1 BEGIN SELECT RAISE(ROLLBACK, 'refused'); END;");
                },
                Qt::DirectConnection);
        run.start(paths);
        QVERIFY(QTest::qWaitFor([&] { return !run.errors.isEmpty() && run.worker->getState() == FileAddWorker::Ready; },
                                30000));
        QTest::qWait(20);
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().startsWith("Error adding files: The database ended the operation's transaction while "
                                               "adding " + QFileInfo(paths[1]).absoluteFilePath()),
                 qPrintable(run.errors.first()));
        QVERIFY(run.errors.first().endsWith("none of the files of this operation were stored."));
        QCOMPARE(t.sortedFileNames(), QStringList());
        QVERIFY(run.addedRecords.isEmpty());
        QCOMPARE(storageProblems(t.db), QStringList());
        disconnect(run.worker, &FileAddWorker::doingSomething, nullptr, nullptr);
        QVERIFY(run.add(paths));
        QCOMPARE(t.sortedFileNames(), contents.keys());
    }

    // A stop that arrives while the connection opens, whether the open fails or succeeds,
    // leaves the worker ready for the next operation.
    // An add waits while another connection holds the write lock, says so, and can be
    // stopped while it waits; once the lock is free it stores the whole batch.
    void waitsForAnotherWriter_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("the other writer ends") << false;
        QTest::newRow("stopped while waiting") << true;
    }
    void waitsForAnotherWriter()
    {
        QFETCH(bool, stop);
        TestDatabase t;
        QMap<QString, QByteArray> contents;
        const QStringList paths =
            writeNumberedFiles(t.dir.filePath("src"), "w%1.txt", 3, [](int i) { return 100 + i; }, &contents);
        const QString otherName = QStringLiteral("otherWriter");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", otherName);
            other.setDatabaseName(t.path);
            QVERIFY(other.open());
            QVERIFY(QSqlQuery(other).exec("BEGIN IMMEDIATE;"));
            WorkerRun run;
            QStringList texts;
            connect(run.worker, &FileAddWorker::doingSomething, this, [&](const QString& text) { texts << text; },
                    Qt::QueuedConnection);
            run.start(paths);
            QTRY_VERIFY(texts.contains("Another program is writing to the database.\nWaiting for it to finish..."));
            if (stop) {
                run.worker->sendStop(DiscardProgress);
                QTRY_COMPARE(run.stopped, 1);
                QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
                QVERIFY(QSqlQuery(other).exec("COMMIT;"));
            } else {
                QVERIFY(QSqlQuery(other).exec("COMMIT;"));
                QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, 30000);
                QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
            }
            QCOMPARE(run.errors, QStringList());
            other.close();
        }
        QSqlDatabase::removeDatabase(otherName);
        QCOMPARE(t.sortedFileNames(), stop ? QStringList() : contents.keys());
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // While the user reads the list of duplicates, the add holds no lock of the database:
    // another program writes meanwhile without waiting. The answer then stores the chosen
    // duplicate with the rest.
    void listOpenHoldsNoWriteLock()
    {
        TestDatabase t;
        const QString src = t.dir.filePath("src");
        QVERIFY(writeFile(src + "/stored/a.txt", "a"));
        QVERIFY(writeFile(src + "/mine/a again.txt", "a"));
        QVERIFY(writeFile(src + "/mine/b.txt", "b"));
        WorkerRun run;
        QVERIFY(run.add({src + "/stored"}));
        run.answerDuplicates = false;
        run.start({src + "/mine"});
        QTRY_COMPARE(run.duplicatesReadyCount, 2);
        QCOMPARE(run.lastDuplicates.contentMatches.size(), 1);
        const id again = run.lastDuplicates.contentMatches.first().first.first().id;
        const QString otherName = QStringLiteral("otherProgram");
        {
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", otherName);
            other.setDatabaseName(t.path);
            other.setConnectOptions("QSQLITE_BUSY_TIMEOUT=0");
            QVERIFY(other.open());
            QSqlQuery q(other);
            QVERIFY2(q.exec("BEGIN IMMEDIATE;"), qPrintable(q.lastError().text()));
            QVERIFY2(q.exec("INSERT INTO tags VALUES (99, 'other program', '', 0, '');"), qPrintable(q.lastError().text()));
            QVERIFY2(q.exec("COMMIT;"), qPrintable(q.lastError().text()));
            q = QSqlQuery();
            other.close();
        }
        QSqlDatabase::removeDatabase(otherName);
        QCOMPARE(run.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        const int finishedBefore = run.finished;
        QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList{again}));
        QTRY_VERIFY(run.finished > finishedBefore);
        QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(t.sortedFileNames(), (QStringList{"a again.txt", "a.txt", "b.txt"}));
        QCOMPARE(t.count("SELECT COUNT(*) FROM tags WHERE tag_name='other program';"), qint64(1));
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // Two programs adding to one database at once: both batches are stored whole, one
    // after the other.
    void twoProgramsAddAtOnce()
    {
        TestDatabase t;
        QMap<QString, QByteArray> contents;
        writeNumberedFiles(t.dir.filePath("a"), "a%1.bin", 12, [](int i) { return i % 4 == 0 ? 6000000 : 2000 + i; },
                           &contents);
        writeNumberedFiles(t.dir.filePath("b"), "b%1.bin", 12, [](int i) { return i % 4 == 1 ? 6000000 : 3000 + i; },
                           &contents);
        QProcess programs[2];
        for (int i = 0; i < 2; ++i) {
            programs[i].start(QCoreApplication::applicationDirPath() + "/helper_addconcurrent",
                              {t.path, t.dir.filePath(i == 0 ? "a" : "b")});
            QVERIFY(programs[i].waitForReadyRead(30000));
            QCOMPARE(programs[i].readLine().trimmed(), QByteArray("ready"));
        }
        for (QProcess& p : programs)
            p.write("go\n");
        for (QProcess& p : programs)
            QVERIFY(p.waitForBytesWritten(10000));
        for (QProcess& p : programs) {
            QVERIFY(p.waitForFinished(120000));
            QCOMPARE(p.exitCode(), 0);
            const QByteArray out = p.readAllStandardOutput();
            QVERIFY2(!out.contains("error "), out.constData());
        }
        QCOMPARE(t.sortedFileNames(), contents.keys());
        for (id f : t.db->listResults("SELECT file_id FROM files;"))
            QVERIFY(storedContents(t.db, f) == contents.value(t.db->getFileName(f)));
        QCOMPARE(storageProblems(t.db), QStringList());
        // One batch after the other: in the order of the file ids, the batch changes once.
        const QStringList byId = t.strings("SELECT substr(file_name, 1, 1) FROM files ORDER BY file_id;");
        int changes = 0;
        for (int i = 1; i < byId.size(); ++i)
            changes += byId[i] != byId[i - 1];
        QCOMPARE(changes, 1);
    }

    // The bar of an add ends with its last file: no counted loop starts it again after the
    // last "Adding" line (the second stage of an add without duplicates counts nothing), and
    // the progress that follows the last start of the bar only rises.
    void progressEndsWithTheLastFile_data()
    {
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("keepDuplicate");
        QTest::newRow("copied into the database") << false << false;
        QTest::newRow("linked") << true << false;
        QTest::newRow("copied, with a kept duplicate") << false << true;
    }
    void progressEndsWithTheLastFile()
    {
        QFETCH(bool, link);
        QFETCH(bool, keepDuplicate);
        QSettings().setValue("MainWindow/linkToFiles", link);
        TestDatabase t;
        QStringList paths = writeNumberedFiles(t.dir.filePath("src"), "p%1.bin", 4, [](int i) { return 700 + i; }, nullptr);
        if (keepDuplicate) {
            paths << t.dir.filePath("src/p01 again.bin");
            QVERIFY(QFile::copy(paths.first(), paths.last()));
        }
        WorkerRun run;
        run.choose = [](const PresentableDuplicates& d) {
            idList all;
            for (const auto& group : d.externalContentMatches)
                for (const PresentableDuplicate& p : group.first)
                    all << p.id;
            return all;
        };
        ProgressLog log(run.worker);
        QVERIFY(run.add(paths));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(paths.size()));
        const QStringList events = log.taken();
        const int lastReset = events.lastIndexOf("reset");
        int lastAdding = -1;
        for (int i = 0; i < events.size(); ++i)
            if (events[i].startsWith("Adding "))
                lastAdding = i;
        QVERIFY2(lastReset >= 0 && lastReset < lastAdding, qPrintable(events.join(" | ")));
        double before = -1;
        for (const QString& e : events.mid(lastReset + 1)) {
            if (!e.startsWith("progress "))
                continue;
            const double p = e.mid(9).toDouble();
            QVERIFY2(p > before, qPrintable(events.join(" | ")));
            before = p;
        }
        QVERIFY(before >= 0);
    }

    // While files of equal sizes are hashed to group them by content, the line names the
    // number of the file being examined, and the bar follows it.
    void groupingByContentCountsTheFiles()
    {
        TestDatabase t;
        const int n = 6;
        // Equal sizes, other contents: every file is hashed, none is a duplicate.
        const QStringList paths =
            writeNumberedFiles(t.dir.filePath("src"), "g%1.bin", n, [](int) { return 4096; }, nullptr);
        WorkerRun run;
        ProgressLog log(run.worker);
        QVERIFY(run.add(paths));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(n));
        const QStringList events = log.taken();
        const QString prefix = QStringLiteral("Grouping by content...\nExamining file number  ");
        QStringList told;
        QList<double> bar;
        bool grouping = false;
        for (const QString& e : events) {
            if (e.startsWith(prefix)) {
                grouping = true;
                told << e.mid(prefix.size());
            } else if (e.startsWith("Gathering file information")) {
                grouping = false;
            } else if (grouping && e.startsWith("progress ")) {
                bar << e.mid(9).toDouble();
            }
        }
        QStringList expected;
        for (int i = 0; i < n; ++i)
            expected << QString::number(i);
        QCOMPARE(told, expected);
        QCOMPARE(bar.size(), n);
        for (int i = 0; i < n; ++i)
            QVERIFY2(qAbs(bar[i] - i * 100.0 / n) < 0.01, qPrintable(QString::number(bar[i])));
    }

    // A duplicate kept for its name alone whose contents another add stored meanwhile is not
    // stored again: it is linked to that file. Stored under another name, the user is told
    // which file stands for it; under its own name there is nothing to tell.
    void keptDuplicateStoredMeanwhileIsNamed_data()
    {
        QTest::addColumn<QString>("otherName");
        QTest::newRow("under another name") << "other name.bin";
        QTest::newRow("under its own name") << "kept.bin";
    }
    void keptDuplicateStoredMeanwhileIsNamed()
    {
        QFETCH(QString, otherName);
        QSettings().setValue("PreferencesDialog/checkForNameDuplicates", true);
        TestDatabase t;
        const QString src = t.dir.filePath("src");
        const QByteArray mine = patternBytes(900, 7);
        QVERIFY(writeFile(src + "/stored/kept.bin", patternBytes(800, 3)));
        QVERIFY(writeFile(src + "/mine/kept.bin", mine));
        QVERIFY(writeFile(src + "/mine/plain.bin", patternBytes(950, 9)));
        QVERIFY(writeFile(src + "/theirs/" + otherName, mine));
        const auto everyNameMatch = [](const PresentableDuplicates& d) {
            idList all;
            for (const auto& group : d.nameMatches)
                for (const PresentableDuplicate& p : group.first)
                    all << p.id;
            return all;
        };
        WorkerRun run;
        QVERIFY(run.add({src + "/stored/kept.bin"}));
        run.answerDuplicates = false;
        run.start({src + "/mine/kept.bin", src + "/mine/plain.bin"});
        QTRY_COMPARE(run.duplicatesReadyCount, 2);
        QCOMPARE(run.lastDuplicates.nameMatches.size(), 1);
        const idList kept = everyNameMatch(run.lastDuplicates);

        // Another add stores the same contents while the list is open.
        {
            WorkerRun other;
            other.choose = everyNameMatch;
            QVERIFY(other.add({src + "/theirs/" + otherName}));
            QCOMPARE(other.errors, QStringList());
        }
        const id theirs = t.db->listResults("SELECT file_id FROM files WHERE file_size=900;").value(0);
        QVERIFY(theirs > 0);

        const int finishedBefore = run.finished;
        QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, kept));
        QTRY_VERIFY(run.finished > finishedBefore);
        QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        // Stored once, and shown with the add's files.
        QCOMPARE(t.count("SELECT COUNT(*) FROM files WHERE file_size=900;"), qint64(1));
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(3));
        QVERIFY(run.manipulatedIds.contains(theirs));
        if (otherName == "kept.bin") {
            QCOMPARE(run.errors, QStringList());
        } else {
            QCOMPARE(run.errors.size(), 1);
            const QString& told = run.errors.first();
            QVERIFY2(told.startsWith("Kept duplicates stored meanwhile: Another user stored the contents of a kept "
                                     "duplicate meanwhile, under another name. It was not stored again: it is linked "
                                     "to that stored file"),
                     qPrintable(told));
            QVERIFY2(told.endsWith("\n\n" + QDir::toNativeSeparators(src + "/mine/kept.bin")
                                   + "\nis linked to the stored file \"other name.bin\"."),
                     qPrintable(told));
        }
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // The window stops an add whose list of duplicates is open when it loses its own
    // connection to the database (the add's may still work): the list closes, and the add
    // says that the files before the list were stored and the listed duplicates were not.
    // Any other stop of the list tells nothing.
    void stopWhileTheListIsOpen_data()
    {
        QTest::addColumn<bool>("connectionLost");
        QTest::newRow("the window lost the database") << true;
        QTest::newRow("a stop") << false;
    }
    void stopWhileTheListIsOpen()
    {
        QFETCH(bool, connectionLost);
        TestDatabase t;
        const QString src = t.dir.filePath("src");
        QVERIFY(writeFile(src + "/stored/a.txt", "a"));
        QVERIFY(writeFile(src + "/mine/a again.txt", "a"));
        QVERIFY(writeFile(src + "/mine/b.txt", "b"));
        WorkerRun run;
        QVERIFY(run.add({src + "/stored"}));
        run.answerDuplicates = false;
        run.start({src + "/mine"});
        QTRY_COMPARE(run.duplicatesReadyCount, 2);
        QCOMPARE(run.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        if (connectionLost)
            run.worker->stopOnLostConnection();
        else
            run.worker->sendStop();
        // The stop's end is told after what the finalisation said.
        QTRY_COMPARE_WITH_TIMEOUT(run.finished, 2, 30000);
        QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        if (connectionLost)
            QCOMPARE(run.errors, QStringList{"Error adding files: The connection to the database was lost while the "
                                             "list of duplicates was open. The files of this operation that were not "
                                             "listed were stored before the list was shown; none of the listed "
                                             "duplicates were added."});
        else
            QCOMPARE(run.errors, QStringList());
        QCOMPARE(t.sortedFileNames(), (QStringList{"a.txt", "b.txt"}));
        // The next add is told nothing of the last one's stop.
        QVERIFY(writeFile(src + "/next/c.txt", "c"));
        run.answerDuplicates = true;
        QVERIFY(run.add({src + "/next"}));
        QCOMPARE(run.errors.size(), connectionLost ? 1 : 0);
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    void stopWhileOpening()
    {
        TestDatabase t;
        const QString a = t.dir.filePath("src/a.txt");
        QVERIFY(writeFile(a, "a"));
        WorkerRun run;
        Database* saved = sharedDatabase;
        Database missing(DBSpecifier(t.dir.filePath("missing.tov")), true);
        sharedDatabase = &missing;
        connect(run.worker, &FileAddWorker::operationStarting, run.worker, [&] { run.worker->sendStop(); },
                Qt::DirectConnection);
        run.start({a});
        QTRY_COMPARE(run.errors.size(), 1);
        QCOMPARE(run.errors.first(), QString("Error opening connection to database: There was an error when opening a "
                                             "connection to the database for the purpose of adding files."));
        QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        QVERIFY(!run.worker->getStopFlag());
        sharedDatabase = saved;
        // The same stop while an open succeeds: the operation ends at its first poll.
        run.start({a});
        QTRY_VERIFY(run.stopped == 1 && run.worker->getState() == FileAddWorker::Ready);
        QVERIFY(!run.worker->getStopFlag());
        QCOMPARE(t.sortedFileNames(), QStringList());
        disconnect(run.worker, &FileAddWorker::operationStarting, nullptr, nullptr);
        QVERIFY(run.add({a}));
        QCOMPARE(t.sortedFileNames(), QStringList{"a.txt"});
    }
};

TOVIK_TEST_MAIN(TestFileAddWorker)
#include "tst_fileaddworker.moc"
