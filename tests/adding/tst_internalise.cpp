/*
 * Checks how a worker turns files that are only linked into content stored in the database. The
 * helpers write sources to a temporary folder, link them, queue the transfer for the worker and
 * wait for its end. Id lists keep the order of the paths, so one index serves for both. Failure
 * tests compare a textual record of the file's rows taken before and after the transfer, while
 * successful ones read the bytes back. Files must be linked before a transfer is requested, and
 * settings start afresh for each test.
 */
#include "testmain.h"

#include <QBuffer>
#include <QSettings>
#include <atomic>
#include <sys/stat.h>

#include "addingfixture.h"
#include "fileops/fileextractor.h"
#include "pgtestdatabase.h"

using namespace AddingFixture;

namespace {

// Adds the files as links and returns their ids, in the order of the paths.
idList linkFiles(WorkerRun& run, Database* db, const QStringList& paths)
{
    // Has to be set before the add: the query below accepts only rows with internal=0, so a file
    // stored inside the database would not be found.
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), true);
    // A failed add gives an empty list, which callers notice by comparing its size with the number
    // of files.
    if (!run.add(paths))
        return idList();
    idList ids;
    // One query per path keeps the ids in path order. A path without a linked row adds a 0 rather
    // than nothing, so the size alone does not prove that each file was linked.
    for (const QString& path : paths)
        ids << db->query(QStringLiteral("SELECT file_id FROM files, file_paths WHERE path_id=storage_id AND internal=0 "
                                        "AND path=?;"),
                         {path})
                   .value(0)
                   .toULongLong();
    return ids;
}

// Writes the files (name, contents) into the database's folder "src" and links them; their
// paths into paths, their ids in the same order as the result.
idList writeAndLink(TestDatabase& t, WorkerRun& run, const QList<QPair<QString, QByteArray>>& files,
                    QStringList* paths = nullptr)
{
    QStringList written;
    for (const auto& file : files) {
        written << t.dir.filePath("src/" + file.first);
        if (!writeFile(written.last(), file.second))
            return idList();
    }
    // Reached only when every file was written; after a failed write the caller's list is left
    // untouched.
    if (paths)
        *paths = written;
    return linkFiles(run, t.db, written);
}

// Runs one transfer to its end and waits until the worker is ready again.
bool internalise(WorkerRun& run, const idList& files)
{
    // Read before the call is queued, so that even a transfer ending at once counts as a rise.
    // Waiting for Ready as well keeps the next request from meeting a worker that has reported its
    // end but is still busy. The result is false if the call cannot be queued or 60 seconds pass;
    // errors of single files do not show here.
    const int before = run.finished;
    if (!QMetaObject::invokeMethod(run.worker, "internaliseFiles", Qt::QueuedConnection, Q_ARG(idList, files)))
        return false;
    return QTest::qWaitFor([&] { return run.finished > before && run.worker->getState() == FileAddWorker::Ready; },
                           60000);
}

// Everything stored of a file: its row and, for a linked file, its paths.
QString recordOf(Database* db, id file)
{
    // The values are joined into one string so that a single comparison covers them all. An
    // unknown id gives an empty string, because the loop ends at once without a valid row.
    QSqlQuery q = db->query(QStringLiteral("SELECT internal, storage_id, file_size, data_checksum, file_name, "
                                           "modification_date, thumbnail_id, id_code FROM files WHERE file_id=%1;")
                                .arg(file));
    QStringList parts;
    for (int i = 0; q.isValid() && i < 8; ++i)
        parts << q.value(i).toString();
    // Frees what the first statement holds before the next one runs.
    q.finish();
    // For an internal file the subquery finds nothing and no path is appended, so the record of a
    // linked file also changes when its path row is lost or edited.
    QSqlQuery p = db->query(QStringLiteral("SELECT path, rel_path FROM file_paths WHERE path_id=(SELECT storage_id FROM "
                                           "files WHERE file_id=%1 AND internal=0);")
                                .arg(file));
    if (p.isValid())
        parts << p.value(0).toString() << p.value(1).toString();
    return parts.join(QLatin1Char('|'));
}

bool isInternal(Database* db, id file)
{
    // An id without a row also gives false, since the missing value converts to 0.
    return db->query(QStringLiteral("SELECT internal FROM files WHERE file_id=%1;").arg(file)).value(0).toInt() == 1;
}

// The file as the program extracts it.
QByteArray extracted(Database* db, id file)
{
    // Never set here, so the extraction is not interrupted. Declared before the extractor, which
    // receives its address, so that it outlives it.
    std::atomic_bool stop{false};
    FileExtractor extractor(db, &stop);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The marker text keeps a failed extraction apart from a file that is really empty, such as
    // empty.txt below.
    return extractor.extractInternalToFile(file, &buffer) ? buffer.data() : QByteArray("<not extracted>");
}

} // namespace

// Transferring linked files into the database.
class TestInternalise : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init() before each test function and each data row. The reset comes first
        // so that it cannot undo the value set after it.
        resetAddingSettings();
        QSettings().setValue("PreferencesDialog/autoTagging", false);
    }

    // Each file comes into the database with exactly its bytes; the file on disk stays as
    // it was, and the views hear of the change.
    void linkedFilesBecomeInternal()
    {
        TestDatabase t;
        const QMap<QString, QByteArray> files{{"empty.txt", QByteArray()},
                                              {"small.txt", "a few bytes"},
                                              {"picture.png", encodedPicture(40, 30, Qt::red)},
                                              {"large.bin", patternBytes(300000, 7)}};
        QStringList paths;
        // QMap iterates by key, not in the order written above: empty.txt, large.bin, picture.png,
        // small.txt. The paths, and with them the ids, follow that order.
        for (auto it = files.begin(); it != files.end(); ++it) {
            paths << t.dir.filePath("src/" + it.key());
            QVERIFY(writeFile(paths.last(), it.value()));
        }
        WorkerRun run;
        const idList ids = linkFiles(run, t.db, paths);
        QCOMPARE(ids.size(), files.size());
        QVERIFY(!ids.contains(0));
        // Looked up by path because of the map's order: the picture is at index 2, as in its place
        // in the list above only by coincidence.
        const id pictureId = ids[paths.indexOf(t.dir.filePath("src/picture.png"))];
        const quint64 thumbnail =
            t.db->query(QString("SELECT thumbnail_id FROM files WHERE file_id=%1;").arg(pictureId)).value(0).toULongLong();
        // Without a thumbnail to begin with, the later comparison would hold even if none had ever
        // been made.
        QVERIFY(thumbnail != 0);
        const auto before = fingerprints(t.dir.filePath("src"));
        // Forgets what was reported while linking, so that the comparison below sees only the
        // transfer's ids, each once and in the order requested.
        run.manipulatedIds.clear();

        QVERIFY(internalise(run, ids));
        QCOMPARE(run.errors, QStringList());
        for (int i = 0; i < paths.size(); ++i) {
            const QByteArray bytes = files.value(QFileInfo(paths[i]).fileName());
            QVERIFY2(isInternal(t.db, ids[i]), qPrintable(paths[i]));
            QCOMPARE(extracted(t.db, ids[i]), bytes);
            QCOMPARE(t.db->getAbsoluteFilePath(ids[i]), QString());
        }
        // Being marked internal is not enough; the path rows must be gone too.
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_paths;"), 0);
        // The picture keeps its thumbnail.
        QCOMPARE(t.db->query(QString("SELECT thumbnail_id FROM files WHERE file_id=%1;").arg(pictureId))
                     .value(0)
                     .toULongLong(),
                 thumbnail);
        QCOMPARE(storageProblems(t.db), QStringList());
        QCOMPARE(fingerprints(t.dir.filePath("src")), before);
        QCOMPARE(run.manipulatedIds, ids);

        // Done twice, nothing changes: internal files are skipped.
        const qint64 blocks = t.count("SELECT COUNT(*) FROM storage;");
        // The wait succeeds only if the finished count rises, so a call with nothing to transfer
        // must still report its end.
        QVERIFY(internalise(run, ids));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(t.count("SELECT COUNT(*) FROM storage;"), blocks);
    }

    // A file that cannot be copied stays linked exactly as it was and is named with its
    // reason; the other file of the same call is transferred.
    void failingFileStaysLinked_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing" << "The file was not found.";
        QTest::newRow("not a regular file") << "pipe" << "It is not a regular file";
        QTest::newRow("commit refused") << "commit" << "The database could not store it";
    }
    void failingFileStaysLinked()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        TestDatabase t;
        WorkerRun run;
        QStringList paths;
        // The victim comes first, so the other file can only be transferred if the worker carries
        // on after a failure.
        const idList ids = writeAndLink(t, run, {{"victim.txt", "the victim"}, {"other.txt", "the other file"}}, &paths);
        QCOMPARE(ids.size(), 2);
        const QString victim = paths[0];
        const QString victimBefore = recordOf(t.db, ids[0]);
        if (fault == "missing") {
            QVERIFY(QFile::remove(victim));
        } else if (fault == "pipe") {
            // The path must be free, as mkfifo() fails on an existing name.
            QVERIFY(QFile::remove(victim));
            // Opening a pipe for reading normally blocks until a writer appears, and none does
            // here; a transfer that tried it would run into the time limit of internalise().
            QVERIFY(::mkfifo(QFile::encodeName(victim).constData(), 0600) == 0);
        } else {
            run.worker->database()->setNextCommitFailsForTesting(); // the victim's, the first of the call
        }

        QVERIFY(internalise(run, ids));
        QCOMPARE(recordOf(t.db, ids[0]), victimBefore);
        QVERIFY(isInternal(t.db, ids[1]));
        QCOMPARE(extracted(t.db, ids[1]), QByteArray("the other file"));
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().startsWith("Error transferring files: "), qPrintable(run.errors.first()));
        // The expected form is name, path in brackets, then reason, for example "victim.txt
        // (<path>): The file was not found."
        QVERIFY2(run.errors.first().contains("victim.txt (" + victim + "): " + reason), qPrintable(run.errors.first()));
        QVERIFY(!run.errors.first().contains("other.txt"));
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    // Bytes that changed since the file was linked are stored as they are now, with their
    // size, checksum and thumbnail.
    void changedFileIsStoredAsItIsNow()
    {
        TestDatabase t;
        WorkerRun run;
        QStringList paths;
        const idList ids = writeAndLink(t, run, {{"picture.png", encodedPicture(20, 20, Qt::red)}}, &paths);
        QCOMPARE(ids.size(), 1);
        const QString path = paths[0];
        const QByteArray now = encodedPicture(64, 48, Qt::blue);
        // Overwritten after linking, so the stored size, checksum and thumbnail still describe the
        // red picture when the transfer starts.
        QVERIFY(writeFile(path, now));

        QVERIFY(internalise(run, ids));
        QCOMPARE(run.errors, QStringList());
        QVERIFY(isInternal(t.db, ids[0]));
        QCOMPARE(extracted(t.db, ids[0]), now);
        QSqlQuery row = t.db->query(
            QString("SELECT file_size, data_checksum, thumbnail_id FROM files WHERE file_id=%1;").arg(ids[0]));
        QCOMPARE(row.value(0).toLongLong(), qint64(now.size()));
        QCOMPARE(quint32(row.value(1).toULongLong()), FileWriter::checksumOf(now));
        const quint64 thumbnail = row.value(2).toULongLong();
        row.finish();
        QVERIFY(thumbnail != 0);
        const QImage picture = QImage::fromData(
            t.db->query(QString("SELECT thumbnail FROM thumbnails WHERE thumbnail_id=%1;").arg(thumbnail)).value(0).toByteArray());
        // The middle pixel can be checked whatever size the thumbnail has; one kept from the time
        // of linking would be red there.
        QCOMPARE(picture.pixelColor(picture.width() / 2, picture.height() / 2), QColor(Qt::blue));
        QCOMPARE(storageProblems(t.db), QStringList());
        QCOMPARE(readFile(path), now);
    }

    // A database moved together with its files finds them by their path relative to it.
    void theRelativePathIsFollowed()
    {
        TestDatabase t;
        WorkerRun run;
        const idList ids = writeAndLink(t, run, {{"a.txt", "moved along"}});
        QCOMPARE(ids.size(), 1);
        QCOMPARE(t.db->getRelativeFilePath(ids[0]), QString("src/a.txt"));
        // Only the absolute path is broken; rel_path still says src/a.txt, so the transfer can
        // succeed only through it. The statement needs no WHERE because one file is linked.
        QVERIFY(!t.db->query("UPDATE file_paths SET path='/nowhere/any/more/src/a.txt';").lastError().isValid());

        QVERIFY(internalise(run, ids));
        QCOMPARE(run.errors, QStringList());
        QVERIFY(isInternal(t.db, ids[0]));
        QCOMPARE(extracted(t.db, ids[0]), QByteArray("moved along"));
    }

    // A stop leaves the file being copied linked; the files before it stay transferred.
    void stopLeavesTheCurrentFileLinked()
    {
        TestDatabase t;
        WorkerRun run;
        const idList ids = writeAndLink(t, run, {{"a.txt", "first"}, {"b.txt", "second"}});
        QCOMPARE(ids.size(), 2);
        const QString bBefore = recordOf(t.db, ids[1]);
        // The direct connection runs the lambda inside the worker's own emission, so the stop
        // arrives exactly when b.txt is announced. A queued one would wait for the worker's event
        // loop, by which time the file could be done.
        const QMetaObject::Connection stopAtB = connect(
            run.worker, &FileAddWorker::doingSomething, run.worker,
            [&](const QString& text) {
                if (text == "Transferring b.txt")
                    run.worker->sendStop();
            },
            Qt::DirectConnection);
        const int before = run.finished;
        QVERIFY(internalise(run, ids));
        // The later transfer of b.txt would announce the same text and be stopped again.
        disconnect(stopAtB);
        // The stop's own end of operation follows.
        QTRY_COMPARE(run.finished, before + 2);
        QCOMPARE(run.stopped, 1);
        QVERIFY(isInternal(t.db, ids[0]));
        QCOMPARE(recordOf(t.db, ids[1]), bBefore);
        QCOMPARE(storageProblems(t.db), QStringList());

        // The worker takes the next request.
        QVERIFY(internalise(run, {ids[1]}));
        QVERIFY(isInternal(t.db, ids[1]));
        QCOMPARE(extracted(t.db, ids[1]), QByteArray("second"));
        // Covers both calls: a stop is not reported as an error either.
        QCOMPARE(run.errors, QStringList());
    }

    // Requests the worker must not carry out are refused with a message, and change nothing.
    void refusals_data()
    {
        QTest::addColumn<QString>("situation");
        // Only the beginning of the message, as the test uses startsWith(); what follows the colon
        // in the last row is left open.
        QTest::addColumn<QString>("message");
        QTest::newRow("read-only database") << "readonly" << "Transfer to Internal: The database is read-only";
        QTest::newRow("busy worker") << "busy" << "Transfer to Internal: Files are being added, imported or transferred";
        QTest::newRow("no connection") << "unreachable" << "Error opening connection to database: ";
    }
    void refusals()
    {
        QFETCH(QString, situation);
        QFETCH(QString, message);
        TestDatabase t;
        WorkerRun run;
        const idList ids = writeAndLink(t, run, {{"a.txt", "linked"}});
        QCOMPARE(ids.size(), 1);
        const QString waiting = t.dir.filePath("src/waiting.txt");
        // The same bytes as a.txt, which makes it a duplicate in the busy case.
        QVERIFY(writeFile(waiting, "linked"));
        const QString before = recordOf(t.db, ids[0]);
        Database missing(DBSpecifier(t.dir.filePath("missing.tov")), true);
        int started = 0;
        connect(run.worker, &FileAddWorker::operationStarting, run.worker, [&] { ++started; }, Qt::DirectConnection);
        if (situation == "readonly") {
            t.db->readOnly = true;
        } else if (situation == "unreachable") {
            sharedDatabase = &missing;
        } else {
            // A duplicate of the linked file: the worker waits for the choice.
            run.answerDuplicates = false;
            const int asked = run.duplicatesReadyCount;
            run.start({waiting});
            QTRY_COMPARE(run.duplicatesReadyCount, asked + 1);
        }
        // Queued directly instead of through internalise(), which waits for Ready: in the busy
        // case that state does not come before the choice is answered.
        QVERIFY(QMetaObject::invokeMethod(run.worker, "internaliseFiles", Qt::QueuedConnection, Q_ARG(idList, ids)));
        QTRY_COMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().startsWith(message), qPrintable(run.errors.first()));
        QTRY_COMPARE(run.worker->getState(), int(situation == "busy" ? FileAddWorker::AwaitingDuplicateChoice
                                                                      : FileAddWorker::Ready));
        // No progress window was asked for.
        QCOMPARE(started, situation == "busy" ? 1 : 0);
        t.db->readOnly = false;
        // The shared pointer must leave the local database before that goes out of scope.
        sharedDatabase = t.db;
        if (situation == "busy") {
            // An empty list answers the pending choice without adding a duplicate and lets the
            // worker become ready.
            QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList()));
            QTRY_COMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        }
        QCOMPARE(recordOf(t.db, ids[0]), before);
    }

    // On a server database the blocks take their ids from the server's sequence.
    void serverDatabase()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        SharedServerDatabase server(pg.details());
        Database& db = server.db;
        QVERIFY(db.isOpen());
        QTemporaryDir sources;
        // 1000 bytes more than one block can hold, so the file needs more than one block id.
        const QByteArray big = patternBytes(maxBlockSize + 1000, 11);
        const QStringList paths{sources.filePath("big.bin"), sources.filePath("gone.txt"), sources.filePath("a.txt")};
        QVERIFY(writeFile(paths[0], big));
        QVERIFY(writeFile(paths[1], "to be removed"));
        QVERIFY(writeFile(paths[2], "small"));
        {
            WorkerRun run;
            const idList ids = linkFiles(run, &db, paths);
            QCOMPARE(ids.size(), 3);
            const QString goneBefore = recordOf(&db, ids[1]);
            // The file in the middle fails, so the last one shows that storing goes on after a
            // failure on the server too.
            QVERIFY(QFile::remove(paths[1]));
            QVERIFY(internalise(run, ids));
            QVERIFY(isInternal(&db, ids[0]));
            QVERIFY(isInternal(&db, ids[2]));
            QVERIFY(extracted(&db, ids[0]) == big);
            QCOMPARE(extracted(&db, ids[2]), QByteArray("small"));
            QCOMPARE(recordOf(&db, ids[1]), goneBefore);
            QCOMPARE(run.errors.size(), 1);
            QVERIFY2(run.errors.first().contains("gone.txt"), qPrintable(run.errors.first()));
            QCOMPARE(storageProblems(&db), QStringList());
        }
    }
};

TOVIK_TEST_MAIN(TestInternalise)
#include "tst_internalise.moc"
