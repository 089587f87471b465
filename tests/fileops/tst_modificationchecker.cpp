#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <memory>

#include "database/databasemodificationmanager.h"
#include "fileopsfixture.h"
#include "fileops/filemodificationchecker.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "testmain.h"
#include "pgtestdatabase.h"
#include "queuedsignalspy.h"

using namespace FileopsFixture;

class TestModificationChecker : public QObject
{
    Q_OBJECT

    LocalDatabase base;
    FileOperationProgress* dialog = nullptr;
    MiscOperationThread* thread = nullptr;
    FileModificationChecker* checker = nullptr;
    id nextId = 1;

    // Runs one cycle over the ids.
    void cycle(const idList& ids)
    {
        QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
        checker->checkFiles(ids);
        QVERIFY(done.wait(30000));
    }

    static idList tagsOf(Database* db, id file)
    {
        return db->listResults(QString("SELECT tag_id FROM file_tag WHERE file_id=%1 ORDER BY tag_id;").arg(file));
    }

    // Holds the checker's thread in the duplicate pass once it has entered `at` changed files,
    // until released; counts the files entered.
    struct Gate {
        int at = 1;
        QSemaphore reached;
        QSemaphore proceed;
        std::atomic<int> entered{0};
    };
    std::shared_ptr<Gate> gate;

    void holdDuplicatePassAt(int at)
    {
        gate = std::make_shared<Gate>();
        gate->at = at;
        std::shared_ptr<Gate> g = gate;
        checker->setRecordHookForTesting([g](int entered) {
            g->entered = entered;
            if (entered == g->at) {
                g->reached.release();
                g->proceed.acquire();
            }
        });
    }

    // Files linked with contents of their own (of sizes no other file has), each changed on
    // disk since: a newer time and another last byte.
    idList changedFiles(const QString& name, int n)
    {
        Database* db = base.db();
        const QString folder = base.folder(name);
        idList files;
        if (!db->beginTransaction())
            return files;
        for (int i = 0; i < n; ++i) {
            const id file = nextId++;
            const QString path = folder + QString("/c%1.bin").arg(file);
            QByteArray bytes = patternBytes(300 + qint64(file), quint32(file));
            if (!writeFile(path, bytes) || !addExternal(db, file, path, QFileInfo(path).fileName(), bytes.size(), 1600000000))
                break;
            bytes[bytes.size() - 1] = char(bytes.at(bytes.size() - 1) + 1);
            if (!writeFile(path, bytes))
                break;
            files << file;
        }
        return db->commit() ? files : idList();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(base.open());
        dialog = new FileOperationProgress(nullptr);
        thread = new MiscOperationThread();
        checker = FileModificationChecker::create(this);
        for (int t = 1; t <= 5; ++t)
            QVERIFY(DatabaseFixture(base.db()).addTag(QString("t%1").arg(t), id(t)));
    }
    void cleanupTestCase()
    {
        delete checker;
        delete thread;
        delete dialog;
    }
    void init() { QSettings().setValue("PreferencesDialog/duplicateManagementEnabled", true); }
    void cleanup()
    {
        // A test that failed while the checker's thread was held lets it go on.
        if (gate)
            gate->proceed.release(1000);
        QTRY_VERIFY_WITH_TIMEOUT(!checker->isChecking(), 60000);
        checker->setRecordHookForTesting({});
        checker->setLockWaitHookForTesting({});
        gate.reset();
    }

    void modification_data()
    {
        QTest::addColumn<qint64>("offsetMs"); // time on disk after the recorded second
        QTest::addColumn<int>("sizeChange");  // bytes on disk beyond the recorded size
        QTest::addColumn<bool>("modified");
        QTest::newRow("1.000 s later") << qint64(1000) << 0 << false;
        QTest::newRow("1.001 s later") << qint64(1001) << 0 << true;
        QTest::newRow("same time") << qint64(0) << 0 << false;
        QTest::newRow("earlier, same size") << qint64(-5000) << 0 << false;
        QTest::newRow("same time, other size") << qint64(0) << 3 << true;
        QTest::newRow("earlier, other size") << qint64(-5000) << -1 << true;
    }
    void modification()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(int, sizeChange);
        QFETCH(bool, modified);
        const id file = nextId++;
        const QString path = base.folder("mod") + QString("/m%1.txt").arg(file);
        const QByteArray bytes = patternBytes(100, quint32(file));
        QVERIFY(writeFile(path, patternBytes(100 + sizeChange, quint32(file))));
        const qint64 recorded = 1600000000;
        QVERIFY(addExternal(base.db(), file, path, QFileInfo(path).fileName(), bytes.size(), recorded));
        QVERIFY(setModificationTime(path, QDateTime::fromMSecsSinceEpoch(recorded * 1000 + offsetMs)));

        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QueuedSignalSpy present(checker, &FileModificationChecker::present);
        cycle({file});
        QCOMPARE(present.count(), 1);
        QCOMPARE(present.first().first().value<QSet<id>>(), QSet<id>{file});
        QCOMPARE(changed.count(), modified ? 1 : 0);
        if (modified)
            QCOMPARE(changed.first().first().value<idList>(), idList{file});
        QTRY_VERIFY(!thread->busy());
    }

    // Missing and present files; internal files and unknown ids are passed over; an id
    // handed over twice is looked at once.
    void missingAndPresent()
    {
        const id here = nextId++, gone = nextId++, internal = nextId++;
        const QString folder = base.folder("mp");
        QVERIFY(addExternalFile(base.db(), here, folder + "/here.txt", "here"));
        QVERIFY(addExternalFile(base.db(), gone, folder + "/gone.txt", "gone"));
        QVERIFY(addInternal(base.db(), internal, "in.txt", "inside", {5000}, 1000));
        QVERIFY(QFile::remove(folder + "/gone.txt"));
        QueuedSignalSpy missing(checker, &FileModificationChecker::noLongerPresent);
        QueuedSignalSpy present(checker, &FileModificationChecker::present);
        cycle({here, gone, internal, here, 987654});
        QCOMPARE(missing.count(), 1);
        QCOMPARE(missing.first().first().value<idList>(), idList{gone});
        QCOMPARE(present.first().first().value<QSet<id>>(), QSet<id>{here});
        // Put back unchanged: present again and not modified.
        QVERIFY(writeFile(folder + "/gone.txt", "gone"));
        QVERIFY(setModificationTime(folder + "/gone.txt", QDateTime::fromSecsSinceEpoch(
                                                             count(base.db(), QString("SELECT modification_date FROM "
                                                                                      "files WHERE file_id=%1;")
                                                                                  .arg(gone)))));
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        cycle({gone});
        QCOMPARE(present.last().first().value<QSet<id>>(), QSet<id>{gone});
        QCOMPARE(changed.count(), 0);
    }

    // A database moved together with its files: the stale absolute path is repaired from the
    // relative one and the file counts as present.
    void movedDatabaseIsRepaired()
    {
        QTemporaryDir root;
        const QString oldFolder = root.filePath("old");
        QVERIFY(QDir().mkpath(oldFolder + "/files"));
        QVERIFY(Database::createNewSQLiteDB(oldFolder + "/moved.tov") == Database::OpenSuccess);
        QVERIFY(writeFile(oldFolder + "/files/x.txt", "moved along"));
        {
            Database db(DBSpecifier(oldFolder + "/moved.tov"), true);
            QVERIFY(addExternal(&db, 1, oldFolder + "/files/x.txt", "files/x.txt", 11,
                                QFileInfo(oldFolder + "/files/x.txt").lastModified().toSecsSinceEpoch()));
        }
        QVERIFY(QDir(root.path()).rename("old", "new"));
        const QString previous = base.path;
        QCOMPARE(sharedDatabase->open(root.filePath("new/moved.tov")), int(Database::OpenSuccess));
        QueuedSignalSpy missing(checker, &FileModificationChecker::noLongerPresent);
        QueuedSignalSpy present(checker, &FileModificationChecker::present);
        cycle({1});
        const QString repaired = sharedDatabase->getAbsoluteFilePath(1);
        QCOMPARE(sharedDatabase->open(previous), int(Database::OpenSuccess));
        QCOMPARE(missing.count(), 0);
        QCOMPARE(present.first().first().value<QSet<id>>(), QSet<id>{1});
        QCOMPARE(QFileInfo(repaired).canonicalFilePath(), QFileInfo(root.filePath("new/files/x.txt")).canonicalFilePath());
    }

    // Changed files that now equal another file: one record of each group stays with the
    // group's tags, the others are deleted and described; the rest are updated and the
    // notice names them.
    void newDuplicatesKeepOneRecord()
    {
        Database* db = base.db();
        const QString folder = base.folder("dup");
        const QByteArray x = patternBytes(4000, 100), y = patternBytes(3000, 200);
        const id c = nextId++, a = nextId++, b1 = nextId++, b2 = nextId++, d = nextId++;
        QVERIFY(addExternalFile(db, c, folder + "/c.txt", x));
        QVERIFY(addExternalFile(db, a, folder + "/a.txt", patternBytes(4000, 101)));
        QVERIFY(addExternalFile(db, b1, folder + "/b1.txt", patternBytes(10, 102)));
        QVERIFY(addExternalFile(db, b2, folder + "/b2.txt", patternBytes(20, 103)));
        QVERIFY(addExternalFile(db, d, folder + "/d.txt", patternBytes(30, 104)));
        QVERIFY(run(db, QString("INSERT INTO file_tag (file_id, tag_id) VALUES (%1, 2), (%2, 1), (%3, 3), (%4, 4), "
                                "(%4, 1), (%5, 5);")
                            .arg(c)
                            .arg(a)
                            .arg(b1)
                            .arg(b2)
                            .arg(d)));
        const QDateTime later = QDateTime::currentDateTime().addSecs(60);
        QVERIFY(writeFile(folder + "/a.txt", x));
        QVERIFY(writeFile(folder + "/b1.txt", y));
        QVERIFY(writeFile(folder + "/b2.txt", y));
        QVERIFY(writeFile(folder + "/d.txt", patternBytes(35, 105)));
        for (const QString n : {"a", "b1", "b2", "d"})
            QVERIFY(setModificationTime(folder + "/" + n + ".txt", later));

        auto connection = connect(checker, &FileModificationChecker::modified, thread,
                                  &MiscOperationThread::updateFromExternalFiles);
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QSignalSpy notice(thread, &MiscOperationThread::updatedFiles);
        QSignalSpy removed(thread, &MiscOperationThread::removeDeletedFiles);
        cycle({c, a, b1, b2, d});
        disconnect(connection);

        QCOMPARE(changed.count(), 1);
        const idList updated = changed.first().at(0).value<idList>();
        const auto described = changed.first().at(1).value<DeletedFileRepresentations>();
        QCOMPARE(updated.size(), 2);
        QVERIFY(updated.contains(d));
        const id keptB = updated.contains(b1) ? b1 : b2;
        const id goneB = keptB == b1 ? b2 : b1;
        QVERIFY(updated.contains(keptB));
        QCOMPARE(described.size(), 2);
        QSet<QString> describedPaths;
        for (const auto& pair : described)
            describedPaths << pair.second;
        QCOMPARE(describedPaths, (QSet<QString>{folder + "/a.txt", folder + QString("/%1.txt").arg(goneB == b1 ? "b1" : "b2")}));
        // Records: a and one b gone, their tags merged into what stays.
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id IN (%1, %2);").arg(a).arg(goneB)), 0);
        QCOMPARE(tagsOf(db, c), (idList{1, 2}));
        QCOMPARE(tagsOf(db, keptB), (idList{1, 3, 4}));
        QCOMPARE(removed.count(), 1);
        // The changed files left are updated, and the notice carries both lists.
        QVERIFY(notice.wait(20000) || notice.count() == 1);
        QCOMPARE(notice.first().at(1).value<DeletedFileRepresentations>().size(), 2);
        QCOMPARE(count(db, QString("SELECT file_size FROM files WHERE file_id=%1;").arg(d)), 35);
        QCOMPARE(count(db, QString("SELECT file_size FROM files WHERE file_id=%1;").arg(keptB)), 3000);
    }

    // Equal files that were only touched (a newer time, the same bytes) are no new
    // duplicates: all keep their records and tags and count as modified. A file whose
    // contents did change to theirs is one, and goes into the first of them.
    void touchedEqualFilesStay_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty files") << QByteArray();
        QTest::newRow("equal contents") << patternBytes(1500, 400);
    }
    void touchedEqualFilesStay()
    {
        QFETCH(QByteArray, bytes);
        Database* db = base.db();
        const QString folder = base.folder(QString("touched%1").arg(nextId));
        const id e1 = nextId++, e2 = nextId++, e3 = nextId++, a = nextId++;
        QVERIFY(addExternalFile(db, e1, folder + "/e1.txt", bytes));
        QVERIFY(addExternalFile(db, e2, folder + "/e2.txt", bytes));
        QVERIFY(addExternalFile(db, e3, folder + "/e3.txt", bytes));
        QVERIFY(addExternalFile(db, a, folder + "/a.txt", "other contents"));
        QVERIFY(run(db, QString("INSERT INTO file_tag (file_id, tag_id) VALUES (%1, 1), (%2, 2), (%3, 3), (%4, 4);")
                            .arg(e1)
                            .arg(e2)
                            .arg(e3)
                            .arg(a)));
        QVERIFY(writeFile(folder + "/a.txt", bytes));
        const QDateTime later = QDateTime::currentDateTime().addSecs(60);
        for (const QString n : {"e1", "e2", "e3", "a"})
            QVERIFY(setModificationTime(folder + "/" + n + ".txt", later));

        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QSignalSpy removed(thread, &MiscOperationThread::removeDeletedFiles);
        cycle({e1, e2, e3, a});

        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<idList>(), (idList{e1, e2, e3}));
        const auto described = changed.first().at(1).value<DeletedFileRepresentations>();
        QCOMPARE(described.size(), 1);
        QCOMPARE(described.first().second, folder + "/a.txt");
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id IN (%1, %2, %3);").arg(e1).arg(e2).arg(e3)),
                 3);
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(a)), 0);
        QCOMPARE(tagsOf(db, e1), (idList{1, 4}));
        QCOMPARE(tagsOf(db, e2), idList{2});
        QCOMPARE(tagsOf(db, e3), idList{3});
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().first().value<idList>(), idList{a});
        QTRY_VERIFY(!thread->busy());
    }

    // A new duplicate whose deletion fails keeps its record and its tags as they were, the
    // kept record does not take its tags, it is not announced as deleted and the user is told;
    // the deletion of another new duplicate goes through.
    void failedDeletionIsNotAnnounced()
    {
        Database* db = base.db();
        const QString folder = base.folder("faildel");
        const QByteArray x = patternBytes(2000, 300), y = patternBytes(2100, 301);
        const id c = nextId++, a = nextId++, e = nextId++, f = nextId++;
        QVERIFY(addExternalFile(db, c, folder + "/c.txt", x));
        QVERIFY(addExternalFile(db, a, folder + "/a.txt", patternBytes(2000, 302)));
        QVERIFY(addExternalFile(db, e, folder + "/e.txt", y));
        QVERIFY(addExternalFile(db, f, folder + "/f.txt", patternBytes(2100, 303)));
        QVERIFY(run(db, QString("INSERT INTO file_tag (file_id, tag_id) VALUES (%1, 2), (%2, 1), (%3, 3), (%4, 4);")
                            .arg(c)
                            .arg(a)
                            .arg(e)
                            .arg(f)));
        QVERIFY(run(db, QString("CREATE TRIGGER keep_record BEFORE DELETE ON files WHEN old.file_id=%1 "
                                "BEGIN SELECT RAISE(ABORT, 'kept'); END;")
                            .arg(a)));
        const QDateTime later = QDateTime::currentDateTime().addSecs(60);
        QVERIFY(writeFile(folder + "/a.txt", x));
        QVERIFY(writeFile(folder + "/f.txt", y));
        QVERIFY(setModificationTime(folder + "/a.txt", later));
        QVERIFY(setModificationTime(folder + "/f.txt", later));

        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QSignalSpy errors(checker, &FileModificationChecker::error);
        QSignalSpy removed(thread, &MiscOperationThread::removeDeletedFiles);
        cycle({c, a, e, f});
        QVERIFY(run(db, "DROP TRIGGER keep_record;"));

        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<idList>(), idList{a});
        const auto described = changed.first().at(1).value<DeletedFileRepresentations>();
        QCOMPARE(described.size(), 1);
        QCOMPARE(described.first().second, folder + "/f.txt");
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().first().value<idList>(), idList{f});
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.first().at(1).toString().contains(folder + "/a.txt"), qPrintable(errors.first().at(1).toString()));
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(a)), 1);
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(f)), 0);
        QCOMPARE(tagsOf(db, a), idList{1});
        QCOMPARE(tagsOf(db, c), idList{2});
        QCOMPARE(tagsOf(db, e), (idList{3, 4}));
        QTRY_VERIFY(!thread->busy());
    }

    void duplicateManagementOff()
    {
        QSettings().setValue("PreferencesDialog/duplicateManagementEnabled", false);
        Database* db = base.db();
        const QString folder = base.folder("off");
        const id c = nextId++, a = nextId++;
        QVERIFY(addExternalFile(db, c, folder + "/c.txt", "same bytes"));
        QVERIFY(addExternalFile(db, a, folder + "/a.txt", "other byte"));
        QVERIFY(writeFile(folder + "/a.txt", "same bytes"));
        QVERIFY(setModificationTime(folder + "/a.txt", QDateTime::currentDateTime().addSecs(60)));
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        cycle({c, a});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<idList>(), idList{a});
        QVERIFY(changed.first().at(1).value<DeletedFileRepresentations>().isEmpty());
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(a)), 1);
        QTRY_VERIFY(!thread->busy());
    }

    // An update that arrives while another operation runs waits for it: the notice comes.
    void updateWaitsForTheRunningOperation()
    {
        const id file = nextId++;
        const QString path = base.folder("wait") + "/w.txt";
        QVERIFY(addExternalFile(base.db(), file, path, "before"));
        QVERIFY(writeFile(path, "after, longer"));
        QSignalSpy notice(thread, &MiscOperationThread::updatedFiles);
        thread->deleteFiles({987654}, "files");
        QVERIFY(thread->busy());
        thread->updateFromExternalFiles({file}, {});
        QVERIFY(notice.wait(20000));
        QCOMPARE(notice.first().first().value<idList>(), idList{file});
        QCOMPARE(count(base.db(), QString("SELECT file_size FROM files WHERE file_id=%1;").arg(file)), 13);
    }

    // Many files: the present and missing ones are told in parts, together every file once;
    // an id handed over again while the pass runs is checked once more (by that pass or the
    // next cycle), and an id given twice in one list once.
    void manyFilesAreToldInParts()
    {
        Database* db = base.db();
        const QString folder = base.folder("many");
        const id here = 500000, gone = 600000;
        const int copies = FileModificationChecker::signalIds + 10;
        QVERIFY(addExternalFile(db, here, folder + "/here.txt", "here"));
        QVERIFY(addExternalFile(db, gone, folder + "/gone.txt", "gone"));
        QVERIFY(QFile::remove(folder + "/gone.txt"));
        // Records of the same two paths, under new ids.
        for (const id source : {here, gone})
            QVERIFY(!db->query(QString("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                       "INSERT INTO files SELECT file_id+k, file_name, file_description, file_size, "
                                       "addition_date, modification_date, printf('%2%06d', k), load_id, storage_id, "
                                       "thumbnail_id, data_checksum, internal FROM files, n WHERE file_id=%3;")
                                   .arg(copies - 1)
                                   .arg(source == here ? "H" : "G")
                                   .arg(source),
                               false)
                         .lastError()
                         .isValid());
        idList all;
        for (int k = 0; k < copies; ++k)
            all << here + k << gone + k;
        QueuedSignalSpy missing(checker, &FileModificationChecker::noLongerPresent);
        QueuedSignalSpy present(checker, &FileModificationChecker::present);
        QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
        checker->checkFiles(all + idList{here});
        QVERIFY(checker->isChecking());
        // Handed over during the pass: checked once more.
        checker->checkFiles({here, here});
        QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && !checker->isChecking(), 60000);
        QSet<id> seenPresent;
        int presentTold = 0;
        for (const QList<QVariant>& part : qAsConst(present)) {
            const QSet<id> ids = part.first().value<QSet<id>>();
            QVERIFY(ids.size() <= FileModificationChecker::signalIds);
            presentTold += ids.size();
            seenPresent.unite(ids);
        }
        QSet<id> seenMissing;
        int missingTold = 0;
        for (const QList<QVariant>& part : qAsConst(missing)) {
            const idList ids = part.first().value<idList>();
            QVERIFY(ids.size() <= FileModificationChecker::signalIds);
            missingTold += ids.size();
            seenMissing.unite(QSet<id>(ids.begin(), ids.end()));
        }
        QVERIFY(present.count() >= 2);
        QVERIFY(missing.count() >= 2);
        QCOMPARE(presentTold, copies + 1); // "here" once more by the second cycle
        QCOMPARE(missingTold, copies);
        QCOMPARE(seenMissing.size(), copies);
        QCOMPARE(seenPresent.size(), copies);
        for (int k = 0; k < copies; ++k) {
            QVERIFY(seenPresent.contains(here + k));
            QVERIFY(seenMissing.contains(gone + k));
        }
        QVERIFY(checker->pendingIds().isEmpty());
        QVERIFY(!db->query(QString("DELETE FROM files WHERE file_id>=%1;").arg(here), false).lastError().isValid());
    }

    // The ids waiting for the pass are each named once, in the order they came.
    void pendingIdsNameEachOnce()
    {
        const id file = nextId++;
        const QString path = base.folder("pending") + "/p.txt";
        QVERIFY(addExternalFile(base.db(), file, path, "p"));
        QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
        checker->checkFiles({file});
        QVERIFY(checker->isChecking());
        checker->checkFiles({7001, 7002, 7001});
        checker->checkFiles({7002, 7003});
        idList pending = checker->pendingIds();
        // The first file may not be taken by the pass yet.
        if (!pending.isEmpty() && pending.first() == file)
            pending.removeFirst();
        QCOMPARE(pending, (idList{7001, 7002, 7003}));
        QTRY_VERIFY_WITH_TIMEOUT(done.count() >= 1 && !checker->isChecking(), 30000);
        QVERIFY(checker->pendingIds().isEmpty());
    }

    // The database closes, switches or the program ends again and again while the checker
    // goes through many changed files: each stop only asks the running cycle to end; nothing
    // of a stopped cycle is applied or carried into the next one, and a cycle left to run
    // reports every changed file once.
    void stopsWhileManyChangedFilesAreChecked()
    {
        const idList files = changedFiles("stress", 3000);
        QCOMPARE(files.size(), 3000);
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        for (int round = 0; round < 40; ++round) {
            checker->checkFiles(files);
            QVERIFY(checker->isChecking());
            // Stops at every moment of the cycle, on the window's thread, between its events.
            for (int i = 0; i < 20000 && checker->isChecking(); ++i) {
                checker->stopChecking();
                if (i % 16 == 0)
                    QCoreApplication::processEvents();
            }
            QTRY_VERIFY_WITH_TIMEOUT(!checker->isChecking(), 60000);
            QVERIFY(checker->pendingIds().isEmpty());
        }
        QCOMPARE(changed.count(), 0);
        cycle(files);
        QCOMPARE(changed.count(), 1);
        idList reported = changed.first().first().value<idList>();
        std::sort(reported.begin(), reported.end());
        QCOMPARE(reported, files);
        QVERIFY(changed.first().at(1).value<DeletedFileRepresentations>().isEmpty());
    }

    // A stop while the duplicate pass runs ends the pass before it has gone through every
    // changed file, also while the pass waits for the write lock that another connection
    // holds (to rewrite a changed file's stored relative path, which leads nowhere); nothing
    // of it is applied (the new duplicate keeps its record), and the next cycle reports only
    // its own files.
    void stopDuringTheDuplicatePass_data()
    {
        QTest::addColumn<bool>("lockHeld");
        QTest::newRow("between two files") << false;
        QTest::newRow("while another connection writes") << true;
    }
    void stopDuringTheDuplicatePass()
    {
        QFETCH(bool, lockHeld);
        Database* db = base.db();
        const QString folder = base.folder(QString("stoppass%1").arg(nextId));
        const QByteArray x = patternBytes(5000, 700);
        const id c = nextId++, a = nextId++;
        QVERIFY(addExternalFile(db, c, folder + "/c.txt", x));
        QVERIFY(addExternalFile(db, a, folder + "/a.txt", patternBytes(5000, 701)));
        QVERIFY(writeFile(folder + "/a.txt", x)); // a now equals c
        QVERIFY(setModificationTime(folder + "/a.txt", QDateTime::currentDateTime().addSecs(60)));
        idList files = changedFiles(QString("stoppass%1").arg(c), 20);
        QCOMPARE(files.size(), 20);
        const idList later = changedFiles(QString("stoppass%1").arg(c), 1);
        QCOMPARE(later.size(), 1);

        holdDuplicatePassAt(1);
        auto waiting = std::make_shared<std::atomic<bool>>(false);
        checker->setLockWaitHookForTesting([waiting] { *waiting = true; });
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
        checker->checkFiles(idList{a, c} + files);
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached.available() > 0, 30000);
        // Another connection to the database (as another program) begins to write and holds
        // the write lock while the pass goes on to the next file.
        std::unique_ptr<Database> other;
        if (lockHeld) {
            other.reset(new Database(DBSpecifier(base.path), true));
            QElapsedTimer waited;
            waited.start();
            QCOMPARE(other->beginWriteTransaction([&] { return waited.elapsed() > 10000; }, {}),
                     Database::WriteStart::Began);
        }
        gate->proceed.release();
        // With the lock held, the stop comes only once the pass waits for it: the wait
        // itself has to end at the stop.
        if (lockHeld)
            QTRY_VERIFY_WITH_TIMEOUT(waiting->load(), 30000);
        checker->stopChecking();
        QVERIFY(done.wait(30000));
        if (other)
            QVERIFY(other->rollback());
        QCOMPARE(waiting->load(), lockHeld);
        // a and the 20 files are changed; c is not.
        QVERIFY(gate->entered < files.size() + 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(a)), 1);

        checker->setRecordHookForTesting({});
        checker->setLockWaitHookForTesting({});
        cycle(later);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<idList>(), later);
    }

    // Many new duplicates are merged a slice at a time, each slice in an event of its own: the
    // window's other events run between two slices, and the cycle's notice, after the last,
    // names each merged file once. A stop between two slices (from a receiver of the deleted
    // ids) leaves every file merged wholly or untouched, and the files left are found again
    // by the next check.
    void manyNewDuplicatesAreMergedInSlices_data()
    {
        QTest::addColumn<int>("stopAfter"); // slices; 0: no stop
        QTest::newRow("to the end") << 0;
        QTest::newRow("stopped after the first slice") << 1;
        QTest::newRow("stopped after the third slice") << 3;
    }
    void manyNewDuplicatesAreMergedInSlices()
    {
        QFETCH(int, stopAfter);
        const int n = 300, slice = 7, allSlices = (n + slice - 1) / slice;
        Database* db = base.db();
        const id c = nextId++;
        const QString folder = base.folder(QString("slices%1").arg(c));
        const QByteArray x = patternBytes(6000, quint32(c));
        const id firstTag = 1000 + c;
        idList dups;
        QHash<id, QString> pathOf;
        QVERIFY(db->beginTransaction());
        QVERIFY(addExternalFile(db, c, folder + "/c.bin", x));
        for (int i = 0; i < n; ++i) {
            const id file = nextId++;
            pathOf.insert(file, folder + QString("/d%1.bin").arg(file));
            QVERIFY(addExternalFile(db, file, pathOf.value(file), patternBytes(6000, quint32(file))));
            // A tag of its own, that only its merge can give to c.
            QVERIFY(DatabaseFixture(db).addTag(QString("slice tag %1").arg(firstTag + i), firstTag + i));
            QVERIFY(run(db, QString("INSERT INTO file_tag (file_id, tag_id) VALUES (%1, %2);").arg(file).arg(firstTag + i)));
            dups << file;
        }
        QVERIFY(db->commit());
        const QDateTime later = QDateTime::currentDateTime().addSecs(60);
        for (id file : dups) {
            QVERIFY(writeFile(pathOf.value(file), x));
            QVERIFY(setModificationTime(pathOf.value(file), later));
        }

        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
        QList<idList> slices;
        int slicesBeforeOtherEvent = -1;
        bool toldEarly = false;
        auto connection = connect(thread, &MiscOperationThread::removeDeletedFiles, this, [&](const idList& ids) {
            slices << ids;
            toldEarly = toldEarly || changed.count() > 0 || !checker->isChecking();
            if (slices.size() == 1)
                QTimer::singleShot(0, this, [&] { slicesBeforeOtherEvent = slices.size(); });
            if (slices.size() == stopAfter)
                checker->stopChecking();
        });
        checker->setMergeSliceForTesting(slice);
        checker->checkFiles(idList{c} + dups);
        const bool finished = done.wait(60000);
        QTRY_VERIFY(slicesBeforeOtherEvent != -1);
        disconnect(connection);
        checker->setMergeSliceForTesting(0);
        QVERIFY(finished);

        // One slice at a time, the other events between two.
        QCOMPARE(slices.size(), stopAfter ? stopAfter : allSlices);
        QCOMPARE(slicesBeforeOtherEvent, 1);
        QVERIFY(!toldEarly);
        idList merged;
        for (const idList& part : qAsConst(slices)) {
            QVERIFY(part.size() <= slice);
            merged << part;
        }
        QCOMPARE(merged.size(), stopAfter ? stopAfter * slice : n);
        const QSet<id> gone(merged.begin(), merged.end());
        QCOMPARE(gone.size(), merged.size());
        if (stopAfter) {
            QCOMPARE(changed.count(), 0);
        } else {
            QCOMPARE(changed.count(), 1);
            QVERIFY(changed.first().at(0).value<idList>().isEmpty());
            const auto described = changed.first().at(1).value<DeletedFileRepresentations>();
            QCOMPARE(described.size(), n);
            QSet<QString> paths;
            for (const auto& pair : described)
                paths << pair.second;
            QCOMPARE(paths.size(), n);
            for (id file : dups)
                QVERIFY(paths.contains(pathOf.value(file)));
        }

        // Each file merged wholly (record and tag links gone, its tag on c) or untouched.
        QCOMPARE(db->query("PRAGMA integrity_check;").value(0).toString(), QString("ok"));
        idList expectedTags;
        for (int i = 0; i < n; ++i) {
            const id file = dups.at(i);
            const bool isGone = gone.contains(file);
            QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(file)), isGone ? 0 : 1);
            QCOMPARE(tagsOf(db, file), isGone ? idList() : idList{firstTag + i});
            if (isGone)
                expectedTags << firstTag + i;
        }
        QCOMPARE(tagsOf(db, c), expectedTags);
        if (!stopAfter)
            return;

        // The files left are still changed on disk and equal c: the next check merges them.
        idList left;
        for (id file : dups)
            if (!gone.contains(file))
                left << file;
        cycle(left);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(1).value<DeletedFileRepresentations>().size(), left.size());
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id IN %1;").arg(Database::toSqlList(dups))), 0);
        expectedTags.clear();
        for (int i = 0; i < n; ++i)
            expectedTags << firstTag + i;
        QCOMPARE(tagsOf(db, c), expectedTags);
        QCOMPARE(db->query("PRAGMA integrity_check;").value(0).toString(), QString("ok"));
    }

    // While another connection (another program, its question open) holds the write lock,
    // the merge of new duplicates does not keep the window waiting slice after slice: the
    // first slice that meets the lock ends the merge; what the slices before merged is told,
    // the rest stay untouched, no error is told, and the next check merges them once the
    // lock is free.
    void aMergeThatMeetsAnotherWriteLeavesTheRest_data()
    {
        QTest::addColumn<int>("mergedBefore"); // slices merged before the other connection writes
        QTest::newRow("from the first slice") << 0;
        QTest::newRow("after the first slice") << 1;
    }
    void aMergeThatMeetsAnotherWriteLeavesTheRest()
    {
        QFETCH(int, mergedBefore);
        const int n = 6, slice = 2;
        Database* db = base.db();
        const id c = nextId++;
        const QString folder = base.folder(QString("busy%1").arg(c));
        const QByteArray x = patternBytes(7000, quint32(c));
        QVERIFY(addExternalFile(db, c, folder + "/c.bin", x));
        idList dups;
        QHash<id, id> tagOf;
        for (int i = 0; i < n; ++i) {
            const id file = nextId++;
            const QString path = folder + QString("/d%1.bin").arg(file);
            QVERIFY(addExternalFile(db, file, path, patternBytes(7000, quint32(file))));
            tagOf.insert(file, id(1 + i % 5));
            QVERIFY(run(db, QString("INSERT INTO file_tag (file_id, tag_id) VALUES (%1, %2);").arg(file).arg(tagOf.value(file))));
            QVERIFY(writeFile(path, x));
            QVERIFY(setModificationTime(path, QDateTime::currentDateTime().addSecs(60)));
            dups << file;
        }

        std::unique_ptr<Database> other(new Database(DBSpecifier(base.path), true));
        bool locked = false;
        auto takeLock = [&] {
            QElapsedTimer waited;
            waited.start();
            locked = other->beginWriteTransaction([&] { return waited.elapsed() > 10000; }, {}) ==
                     Database::WriteStart::Began;
        };
        QList<idList> slices;
        auto connection = connect(thread, &MiscOperationThread::removeDeletedFiles, this, [&](const idList& ids) {
            slices << ids;
            if (slices.size() == mergedBefore)
                takeLock();
        });
        // The pass rewrites the changed files' stored paths: the lock is taken once it has
        // gone through all of them.
        holdDuplicatePassAt(n);
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QSignalSpy errors(checker, &FileModificationChecker::error);
        QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
        checker->setMergeSliceForTesting(slice);
        checker->checkFiles(idList{c} + dups);
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached.available() > 0, 30000);
        if (mergedBefore == 0)
            takeLock();
        gate->proceed.release();
        const bool finished = done.wait(30000);
        checker->setMergeSliceForTesting(0);
        disconnect(connection);
        QVERIFY(finished);
        QVERIFY(locked);
        QVERIFY(other->rollback());

        QCOMPARE(errors.count(), 0);
        QCOMPARE(slices.size(), mergedBefore);
        idList merged;
        for (const idList& part : qAsConst(slices))
            merged << part;
        if (mergedBefore) {
            QCOMPARE(changed.count(), 1);
            QVERIFY(changed.first().at(0).value<idList>().isEmpty());
            QCOMPARE(changed.first().at(1).value<DeletedFileRepresentations>().size(), merged.size());
        } else {
            QCOMPARE(changed.count(), 0);
        }
        idList left;
        idList expectedTags;
        for (id file : dups) {
            const bool isMerged = merged.contains(file);
            QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(file)), isMerged ? 0 : 1);
            QCOMPARE(tagsOf(db, file), isMerged ? idList() : idList{tagOf.value(file)});
            if (isMerged) {
                if (!expectedTags.contains(tagOf.value(file)))
                    expectedTags << tagOf.value(file);
            } else {
                left << file;
            }
        }
        std::sort(expectedTags.begin(), expectedTags.end());
        QCOMPARE(tagsOf(db, c), expectedTags);

        // The lock is free: the next check merges the files left.
        gate.reset();
        checker->setRecordHookForTesting({});
        cycle(left);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(changed.last().at(1).value<DeletedFileRepresentations>().size(), left.size());
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id IN %1;").arg(Database::toSqlList(dups))), 0);
        QCOMPARE(tagsOf(db, c), (idList{1, 2, 3, 4, 5}));
        QTRY_VERIFY(!thread->busy());
    }

    // A kept record deleted after the pass (by the user, another program) keeps its group:
    // the record that would have gone into it stays with its tags, counts as changed, and no
    // tag is linked to the deleted record; the other group is merged.
    void aKeptRecordDeletedMeanwhileKeepsItsGroup()
    {
        Database* db = base.db();
        const id c1 = nextId++, a1 = nextId++, c2 = nextId++, a2 = nextId++;
        const QString folder = base.folder(QString("keptgone%1").arg(c1));
        const QByteArray x1 = patternBytes(2500, quint32(c1)), x2 = patternBytes(2600, quint32(c2));
        QVERIFY(addExternalFile(db, c1, folder + "/c1.txt", x1));
        QVERIFY(addExternalFile(db, a1, folder + "/a1.txt", patternBytes(2500, quint32(a1))));
        QVERIFY(addExternalFile(db, c2, folder + "/c2.txt", x2));
        QVERIFY(addExternalFile(db, a2, folder + "/a2.txt", patternBytes(2600, quint32(a2))));
        QVERIFY(run(db, QString("INSERT INTO file_tag (file_id, tag_id) VALUES (%1, 1), (%2, 2), (%3, 3), (%4, 4);")
                            .arg(c1)
                            .arg(a1)
                            .arg(c2)
                            .arg(a2)));
        const QDateTime later = QDateTime::currentDateTime().addSecs(60);
        QVERIFY(writeFile(folder + "/a1.txt", x1));
        QVERIFY(writeFile(folder + "/a2.txt", x2));
        QVERIFY(setModificationTime(folder + "/a1.txt", later));
        QVERIFY(setModificationTime(folder + "/a2.txt", later));

        // Between the two slices, the kept record of the group still to come is deleted.
        id keptGone = 0, orphan = 0, merged = 0, keptThere = 0;
        auto connection = connect(thread, &MiscOperationThread::removeDeletedFiles, this, [&](const idList& ids) {
            if (keptGone)
                return;
            merged = ids.value(0);
            keptThere = merged == a1 ? c1 : c2;
            keptGone = merged == a1 ? c2 : c1;
            orphan = merged == a1 ? a2 : a1;
            MiscOperationThread::deleteFilesFromDatabase(db, {keptGone});
        });
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QSignalSpy errors(checker, &FileModificationChecker::error);
        checker->setMergeSliceForTesting(1);
        cycle({c1, a1, c2, a2});
        checker->setMergeSliceForTesting(0);
        disconnect(connection);

        QVERIFY(keptGone != 0);
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(keptGone)), 0);
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(orphan)), 1);
        QCOMPARE(tagsOf(db, orphan), idList{orphan == a1 ? id(2) : id(4)});
        QCOMPARE(tagsOf(db, keptGone), idList());
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(merged)), 0);
        QCOMPARE(tagsOf(db, keptThere), (merged == a1 ? idList{1, 2} : idList{3, 4}));
        QCOMPARE(errors.count(), 0);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<idList>(), idList{orphan});
        const auto described = changed.first().at(1).value<DeletedFileRepresentations>();
        QCOMPARE(described.size(), 1);
        QCOMPARE(described.first().second, folder + (merged == a1 ? "/a1.txt" : "/a2.txt"));
        QTRY_VERIFY(!thread->busy());
    }

    // While the duplicate pass runs, the window (or another program) can write: the pass
    // holds the write lock only for a moment per file. The pass then goes on to its end.
    void editsGoThroughWhileTheDuplicatePassRuns()
    {
        Database* db = base.db();
        const QString folder = base.folder("editpass");
        const QByteArray x = patternBytes(6000, 800);
        const id c = nextId++, a = nextId++;
        QVERIFY(addExternalFile(db, c, folder + "/c.txt", x));
        QVERIFY(addExternalFile(db, a, folder + "/a.txt", patternBytes(6000, 801)));
        QVERIFY(writeFile(folder + "/a.txt", x));
        QVERIFY(setModificationTime(folder + "/a.txt", QDateTime::currentDateTime().addSecs(60)));
        const idList files = changedFiles("editpass-more", 5);
        QCOMPARE(files.size(), 5);

        holdDuplicatePassAt(2);
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
        checker->checkFiles(idList{c, a} + files);
        QTRY_VERIFY_WITH_TIMEOUT(gate->reached.available() > 0, 30000);
        // An edit of the window: renaming a tag.
        QSqlQuery edit = db->query("UPDATE tags SET tag_name='renamed during the pass' WHERE tag_id=5;", false);
        QVERIFY2(!edit.lastError().isValid(), qPrintable(edit.lastError().text()));
        // Another program's edit, through a connection of its own.
        {
            Database other(DBSpecifier(base.path), true);
            QSqlQuery q = other.query("UPDATE tags SET tag_description='by another' WHERE tag_id=5;", false);
            QVERIFY2(!q.lastError().isValid(), qPrintable(q.lastError().text()));
        }
        gate->proceed.release();
        QVERIFY(done.wait(30000));
        QCOMPARE(gate->entered.load(), files.size() + 1); // a and the files; c is unchanged
        QCOMPARE(db->query("SELECT tag_name || '/' || tag_description FROM tags WHERE tag_id=5;").value(0).toString(),
                 QString("renamed during the pass/by another"));
        // The pass was whole: a is a new duplicate of c, the others are changed.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(count(db, QString("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(a)), 0);
        idList reported = changed.first().first().value<idList>();
        std::sort(reported.begin(), reported.end());
        QCOMPARE(reported, files);
        QTRY_VERIFY(!thread->busy());
    }

    // Results of a cycle that runs when the database closes are dropped; ids handed over
    // after the stop (by the views of the next database) are checked once it has ended.
    void stopCheckingDropsResults()
    {
        const id file = nextId++, next = nextId++;
        const QString path = base.folder("stop") + "/s.txt", nextPath = base.folder("stop") + "/n.txt";
        QVERIFY(addExternalFile(base.db(), file, path, "x"));
        QVERIFY(addExternalFile(base.db(), next, nextPath, "n"));
        QVERIFY(writeFile(path, "xy"));
        QVERIFY(writeFile(nextPath, "nn"));
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
        checker->checkFiles({file});
        QVERIFY(checker->isChecking());
        checker->stopChecking();
        checker->checkFiles({next});
        QVERIFY(done.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 2, 20000);
        QVERIFY(!checker->isChecking());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<idList>(), idList{next});
    }

    // Many changed files enter the duplicate pass's working list a batch at a time: a few
    // statements for each batch of files, not several for each file. On a server, whose
    // stored paths are never rewritten, a relative path that leads nowhere (it is relative to
    // another user's folder) costs no statement either. Every file is still reported changed.
    void manyChangedFilesEnterTheDuplicatePassInBatches_data()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("local, right paths") << false;
        QTest::newRow("server, relative paths of another folder") << true;
    }
    void manyChangedFilesEnterTheDuplicatePassInBatches()
    {
        QFETCH(bool, server);
        Database* local = sharedDatabase;
        std::unique_ptr<PgTestDatabase> pg;
        std::unique_ptr<Database> serverDb;
        if (server) {
            pg = std::make_unique<PgTestDatabase>();
            TOVIK_REQUIRE_PG(*pg);
            serverDb = std::make_unique<Database>(DBSpecifier(pg->details()), true);
            QVERIFY(serverDb->isOpen());
        }
        Database* db = server ? serverDb.get() : local;
        sharedDatabase = db;
        struct Restore {
            Database* db;
            ~Restore() { sharedDatabase = db; }
        } restore{local};
        const QString folder = base.folder(QString("entry%1").arg(nextId));
        const QDir databaseFolder = QFileInfo(base.path).absoluteDir();
        const int n = 1200;
        idList files;
        QVERIFY(db->beginTransaction());
        for (int i = 0; i < n; ++i) {
            const id file = nextId++;
            const QString path = folder + QString("/e%1.bin").arg(file);
            // Sizes of their own, so that no checksum is needed.
            const QByteArray bytes = patternBytes(400 + i, quint32(file));
            QVERIFY(writeFile(path, bytes));
            const QString relative =
                server ? QString("elsewhere/e%1.bin").arg(file) : databaseFolder.relativeFilePath(path);
            QVERIFY(addExternal(db, file, path, relative, bytes.size(), 1600000000));
            files << file;
        }
        QVERIFY(db->commit());
        // The statements that the checker's thread has run when the first and the last file
        // have entered.
        auto first = std::make_shared<std::atomic<quint64>>(0);
        auto last = std::make_shared<std::atomic<quint64>>(0);
        checker->setRecordHookForTesting([first, last, n](int entered) {
            if (entered == 1)
                *first = Database::statementsRunInThisThread();
            if (entered == n)
                *last = Database::statementsRunInThisThread();
        });
        QSignalSpy changed(checker, &FileModificationChecker::modified);
        cycle(files);
        checker->setRecordHookForTesting({});
        QVERIFY(first->load() > 0);
        QVERIFY(last->load() >= first->load());
        const int batches = (n + FileModificationChecker::batchSize - 1) / FileModificationChecker::batchSize;
        QVERIFY2(last->load() - first->load() <= quint64(10 * batches), qPrintable(QString::number(last->load() - first->load())));
        QCOMPARE(changed.count(), 1);
        idList reported = changed.first().first().value<idList>();
        std::sort(reported.begin(), reported.end());
        QCOMPARE(reported, files);
        QTRY_VERIFY(!thread->busy());
        // The checker's thread has used the server's instance: it has ended wholly before the
        // instance goes.
        QVERIFY(checker->wait(30000));
    }

    // On a server, the updates of many changed files are this program's own changes: the next
    // edit finds the data up to date, though the server lists only its newest changes.
    void updatesOfManyFilesStayOwnOnServer()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database* local = sharedDatabase;
        Database server(DBSpecifier(pg.details()), true);
        QVERIFY(server.isOpen());
        sharedDatabase = &server;
        struct Restore {
            Database* db;
            ~Restore() { sharedDatabase = db; }
        } restore{local};
        DatabaseModificationManager* manager = DatabaseModificationManager::instance();

        const QString folder = base.folder(QStringLiteral("server%1").arg(nextId));
        idList files;
        QVERIFY(server.beginTransaction());
        for (int i = 0; i < 150; ++i) {
            const id file = nextId++;
            const QString path = folder + QString("/s%1.bin").arg(file);
            QVERIFY(addExternalFile(&server, file, path, patternBytes(200 + i, quint32(file))));
            files << file;
        }
        QVERIFY(server.commit());
        manager->takeLatestAsSeen();
        QVERIFY(manager->isLocaDataUpToDate());
        for (id file : qAsConst(files))
            QVERIFY(writeFile(folder + QString("/s%1.bin").arg(file), patternBytes(100, quint32(file) + 7)));

        QVERIFY(MiscOperationThread::updateExternalFiles(files, &server, nullptr).isEmpty());
        QCOMPARE(count(&server, QString("SELECT COUNT(*) FROM files WHERE file_size=100;")), 150);
        QVERIFY(manager->isLocaDataUpToDate());
    }
};

TOVIK_TEST_MAIN(TestModificationChecker)
#include "tst_modificationchecker.moc"
