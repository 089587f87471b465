#include "testmain.h"

#include <unistd.h>

#include "importfixture.h"

using namespace AddingFixture;
using namespace ImportFixture;

namespace {
const QByteArray longPrefix(1000, 'X');
// Equal size and equal checksum, different bytes.
const QByteArray collide1 = longPrefix + "ab";
const QByteArray collide2 = longPrefix + "`r";

// A Stopper that asks to stop from its n-th poll on.
class CountingStopper : public Stopper
{
public:
    long stopAt = 0;
    long polls = 0;
    bool getStopFlag() override { return stopAt > 0 && ++polls >= stopAt; }
};
} // namespace

// Importing another local database: tags by name, relationships, groups, nodes, files with
// their contents, duplicates and descriptions.
class TestImport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { SQLiteImporter::registerWithWorker(); }
    void init() { resetAddingSettings(); }

    void tagsAreMappedByName()
    {
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addTag(1, QStringLiteral("Animals"));
            d.addTag(2, QStringLiteral("Sea"));
        }
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source.tov"));
        {
            DatabaseWriter s(source);
            s.addTag(1, QStringLiteral("Plants"), QStringLiteral("green"));
            s.addTag(2, QStringLiteral("Animals"));
            s.addTag(3, QStringLiteral("Plants"));
            s.addTag(5, QStringLiteral("sea"));
            s.addInternalFile(1, QStringLiteral("leaf.txt"), "leaf bytes");
            s.tagFile(1, 1);
            s.tagFile(1, 2);
            s.tagFile(1, 3);
            s.tagFile(1, 5);
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(run.errors, QStringList());
        // Next free id 3: Plants takes 3; Animals, the second Plants and "sea" find the tags
        // of their names.
        QCOMPARE(rows(dest.db, "SELECT tag_id, tag_name, tag_description FROM tags ORDER BY tag_id;"),
                 QStringList({"1|Animals|", "2|Sea|", "3|Plants|green"}));
        QCOMPARE(rows(dest.db, "SELECT tag_id FROM file_tag ORDER BY tag_id;"), QStringList({"1", "2", "3"}));
    }

    void relationshipsAreGrafted_data()
    {
        QTest::addColumn<QStringList>("destinationPaths");
        QTest::addColumn<QStringList>("expected");
        // Destination tags: X 1, A 2, Y 3; the source's A, B, C map to 2, 5, 6.
        QTest::newRow("once below a parent") << QStringList{"1", "1.2"} << QStringList{"1", "1.2", "1.2.5", "1.2.5.6"};
        QTest::newRow("twice below parents")
            << QStringList{"1", "1.2", "3", "3.2"} << QStringList{"1", "1.2", "2", "2.5", "2.5.6", "3", "3.2"};
        QTest::newRow("nowhere") << QStringList() << QStringList{"2", "2.5", "2.5.6"};
        QTest::newRow("only at the top") << QStringList{"2"} << QStringList{"2", "2.5", "2.5.6"};
        QTest::newRow("already there") << QStringList{"2", "2.5"} << QStringList{"2", "2.5", "2.5.6"};
    }
    void relationshipsAreGrafted()
    {
        QFETCH(QStringList, destinationPaths);
        QFETCH(QStringList, expected);
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addTag(1, "X");
            d.addTag(2, "A");
            d.addTag(3, "Y");
            for (const QString& p : destinationPaths)
                d.addRelationship(p);
        }
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "A");
            s.addTag(2, "B");
            s.addTag(3, "C");
            s.addTag(4, "Lonely");
            for (const char* p : {"1", "1.2", "1.2.3", "4"})
                s.addRelationship(p);
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QStringList paths = rows(dest.db, "SELECT relationship_path FROM tag_relationships;");
        paths.sort();
        QCOMPARE(paths, expected);
    }

    void groupsAndNodes()
    {
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addTag(1, "A");
            d.addGroup(1, "Colours", {1});
            d.addNode(1, 1);
            d.addNode(2, 1);
            d.addNode(3, 1);
            d.link(0, 1);
            d.link(1, 2);
            d.link(1, 3);
        }
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "A");
            s.addTag(2, "B");
            s.addTag(3, "C");
            s.addGroup(7, "Colours", {1, 2, 3});
            s.addGroup(8, "Shapes", {3});
            // 2's tag is not in the source, so node 2 drops out and its child 3 moves up
            // to 1; the link below 3 back to the root must not make the walk go round.
            s.addNode(1, 2, 1, 0);
            s.addNode(2, 99);
            s.addNode(3, 3, 2, 1);
            s.link(0, 1);
            s.link(1, 2);
            s.link(2, 3);
            s.link(3, 0);
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(rows(dest.db, "SELECT * FROM tag_groups ORDER BY 1;"), QStringList({"1|Colours", "3|Shapes"}));
        QCOMPARE(rows(dest.db, "SELECT tag_group_id, tag_id FROM tag_group_links ORDER BY 1, 2;"),
                 QStringList({"1|1", "1|3", "1|4", "3|4"}));
        // Offset 3: source node 1 (tag B, now 3) becomes 4, node 3 (tag C, now 4) becomes 6.
        QCOMPARE(rows(dest.db, "SELECT * FROM tb_nodes WHERE node_id>3 ORDER BY 1;"), QStringList({"4|3|1|0", "6|4|2|1"}));
        QCOMPARE(rows(dest.db, "SELECT parent_id, child_id FROM tb_node_links WHERE child_id>3 ORDER BY 2;"),
                 QStringList({"0|4", "4|6"}));
    }

    void stopInTheNodeStepLeavesNoNode()
    {
        TestDatabase dest;
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "A");
            for (id n = 1; n <= 5; ++n) {
                s.addNode(n, 1);
                s.link(n - 1, n);
            }
        }
        Database db(DBSpecifier(dest.path), true);
        CountingStopper stopper;
        SQLiteImporter importer(&db, &stopper);
        QVERIFY(importer.attachSource(source));
        importer.duplicateManager()->setupTempTables();
        importer.importTags(true, false);
        stopper.stopAt = 3; // after the first nodes are written
        QVERIFY_EXCEPTION_THROWN(importer.importTBNodes(), stoppedException);
        QVERIFY(stopper.polls >= 3);
        QCOMPARE(db.query("SELECT COUNT(*) FROM tb_nodes;").value(0).toInt(), 0);
        QCOMPARE(db.query("SELECT COUNT(*) FROM tb_node_links;").value(0).toInt(), 0);
        QCOMPARE(db.query("SELECT COUNT(*) FROM tags;").value(0).toInt(), 1); // the tag step stays
        db.rollback();
    }

    void filesAreCopied()
    {
        TestDatabase dest;
        QTemporaryDir dir;
        const QString linked = dir.filePath("linked/photo.jpg");
        QVERIFY(writeFile(linked, "external bytes"));
        const QByteArray blocks = "0123456789";
        {
            DatabaseWriter d(dest.path, false);
            d.addTag(1, "Old");
            d.addInternalFile(1, "old.txt", "already here", QString(), 4, 0, "CLSH222");
        }
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "Doc");
            s.exec("INSERT INTO thumbnails VALUES (3, ?);", {QByteArray("thumb")});
            s.addInternalFile(1, "blocks.bin", blocks, "three blocks", 4, 40, "CLSH222", 3);
            s.addExternalFile(2, "photo.jpg", linked, "external bytes");
            s.tagFile(1, 1);
            s.tagFile(2, 1);
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(storageProblems(dest.db), QStringList());
        QCOMPARE(rows(dest.db, "SELECT file_id, file_name, file_description, file_size, load_id, internal FROM files "
                               "ORDER BY file_id;"),
                 QStringList({"1|old.txt||12|7|1", "2|blocks.bin|three blocks|10|15|1", "3|photo.jpg||14|15|0"}));
        QCOMPARE(storedContents(dest.db, 2), blocks);
        // Three new consecutive blocks after the destination's last, the last ending the chain.
        const id first = dest.db->query("SELECT storage_id FROM files WHERE file_id=2;").value(0).toULongLong();
        QCOMPARE(rows(dest.db, QString("SELECT storage_id - %1, continue_id FROM storage_info WHERE storage_id>=%1 ORDER BY 1;")
                                   .arg(first)),
                 QStringList({"0|" + QString::number(first + 1), "1|" + QString::number(first + 2), "2|0"}));
        // The clashing ID code gave way to a new one.
        const QString code = dest.db->query("SELECT id_code FROM files WHERE file_id=2;").value(0).toString();
        QVERIFY(code != "CLSH222" && code.size() == 7);
        QCOMPARE(rows(dest.db, "SELECT hex(thumbnail) FROM thumbnails, files WHERE files.file_id=2 AND "
                               "thumbnails.thumbnail_id=files.thumbnail_id;"),
                 QStringList({QString(QByteArray("thumb").toHex().toUpper())}));
        // The external file keeps its absolute path; the relative one is made anew.
        QCOMPARE(rows(dest.db, "SELECT path, rel_path FROM file_paths, files WHERE files.file_id=3 AND path_id=storage_id;"),
                 QStringList({linked + "|" + QDir(QFileInfo(dest.path).absolutePath()).relativeFilePath(linked)}));
        QCOMPARE(rows(dest.db, "SELECT file_id, tag_id FROM file_tag ORDER BY 1;"), QStringList({"2|2", "3|2"}));
    }

    void damagedChainFailsThatFileAlone()
    {
        TestDatabase dest;
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addInternalFile(1, "good.txt", "good contents");
            s.addInternalFile(2, "looped.txt", "looped contents");
            s.exec("UPDATE storage_info SET continue_id=200 WHERE storage_id=201;"); // 200 -> 201 -> 200
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(dest.sortedFileNames(), QStringList({"good.txt"}));
        QCOMPARE(storageProblems(dest.db), QStringList());
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().contains("looped.txt"), qPrintable(run.errors.first()));
    }

    void descriptionsOfHeldBackDuplicates_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("own");
        QTest::addColumn<QString>("imported");
        QTest::addColumn<QString>("expected");
        const int append = DatabaseContentsChoice::AppendDescriptions;
        const int replace = DatabaseContentsChoice::ReplaceDescriptions;
        const int none = DatabaseContentsChoice::NoDescriptions;
        QTest::newRow("append") << append << "Beach" << "Sunset" << "Beach . Sunset";
        QTest::newRow("append contained") << append << "Beach" << "beach" << "Beach";
        QTest::newRow("append to empty") << append << "" << "Sunset" << "Sunset";
        QTest::newRow("append empty") << append << "Beach" << "" << "Beach";
        QTest::newRow("replace") << replace << "Beach" << "Sunset" << "Sunset";
        QTest::newRow("replace with empty") << replace << "Beach" << "" << "Beach";
        QTest::newRow("none") << none << "Beach" << "Sunset" << "Beach";
    }
    void descriptionsOfHeldBackDuplicates()
    {
        QFETCH(int, mode);
        QFETCH(QString, own);
        QFETCH(QString, imported);
        QFETCH(QString, expected);
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addInternalFile(1, "mine.jpg", "same picture", own);
        }
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "Holiday");
            s.addInternalFile(5, "theirs.jpg", "same picture", imported);
            s.tagFile(5, 1);
        }
        WorkerRun run;
        DatabaseContentsChoice choice = everything(source);
        choice.descriptions = mode;
        QVERIFY(runImport(run, choice));
        QCOMPARE(run.lastDuplicates.contentMatches.size(), 1);
        QCOMPARE(run.lastDuplicates.contentMatches.first().first.first().text, QString("theirs.jpg (from source.tov)"));
        QCOMPARE(dest.sortedFileNames(), QStringList({"mine.jpg"}));
        QCOMPARE(dest.db->query("SELECT file_description FROM files;").value(0).toString(), expected);
        // The held-back file's tag went to its twin.
        QCOMPARE(rows(dest.db, "SELECT file_id, tag_name FROM file_tag NATURAL JOIN tags;"), QStringList({"1|Holiday"}));
    }

    void duplicateChoices_data()
    {
        QTest::addColumn<bool>("management");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("held back") << true << false << QStringList{"a.txt", "mine.txt"};
        QTest::newRow("kept by the user") << true << true << QStringList{"a.txt", "b.txt", "mine.txt"};
        QTest::newRow("management off") << false << false << QStringList{"a.txt", "b.txt", "mine.txt"};
    }
    void duplicateChoices()
    {
        QFETCH(bool, management);
        QFETCH(bool, keep);
        QFETCH(QStringList, expected);
        QSettings().setValue("PreferencesDialog/duplicateManagementEnabled", management);
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addInternalFile(1, "mine.txt", "twin contents");
        }
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addInternalFile(1, "a.txt", "other contents");
            s.addInternalFile(2, "b.txt", "twin contents");
        }
        WorkerRun run;
        run.choose = [keep](const PresentableDuplicates& d) {
            idList ids;
            if (keep)
                for (const auto& group : d.contentMatches)
                    for (const PresentableDuplicate& f : group.first)
                        ids << f.id;
            return ids;
        };
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(run.duplicatesReadyCount, 1);
        QCOMPARE(run.lastDuplicates.isEmpty(), !management);
        QCOMPARE(dest.sortedFileNames(), expected);
        QCOMPARE(storageProblems(dest.db), QStringList());
    }

    // Equal checksum and size are not enough: the bytes decide.
    void equalChecksumOtherBytesIsImported()
    {
        QCOMPARE(FileWriter::checksumOf(collide1), FileWriter::checksumOf(collide2));
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addInternalFile(1, "mine.bin", collide1, QString(), 300);
        }
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addInternalFile(1, "theirs.bin", collide2, QString(), 256);
            s.addInternalFile(2, "copy.bin", collide1, QString(), 7);
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(run.lastDuplicates.contentMatches.size(), 1);
        QCOMPARE(run.lastDuplicates.contentMatches.first().first.first().id, id(2));
        QCOMPARE(dest.sortedFileNames(), QStringList({"mine.bin", "theirs.bin"}));
        QCOMPARE(storedContents(dest.db, 2), collide2);
    }

    // A source file linked on disk is compared by its bytes there; one that cannot be read is
    // never a duplicate, so it is imported.
    void linkedSourceFiles_data()
    {
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("readable twin") << true << QStringList{"mine.txt"};
        QTest::newRow("unreadable") << false << QStringList{"linked.txt", "mine.txt"};
    }
    void linkedSourceFiles()
    {
        QFETCH(bool, readable);
        QFETCH(QStringList, expected);
        const QByteArray bytes = "linked contents";
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addInternalFile(1, "mine.txt", bytes);
        }
        QTemporaryDir dir;
        const QString linked = dir.filePath("files/linked.txt");
        if (readable)
            QVERIFY(writeFile(linked, bytes));
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addExternalFile(1, "linked.txt", linked, bytes);
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(run.lastDuplicates.contentMatches.size(), readable ? 1 : 0);
        QCOMPARE(dest.sortedFileNames(), expected);
    }

    void workerSignalsAndRefusals()
    {
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addInternalFile(1, "mine.txt", "twin");
        }
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "T");
            s.addInternalFile(1, "theirs.txt", "twin");
            s.tagFile(1, 1);
        }
        WorkerRun run;
        run.answerDuplicates = false;
        QStringList order;
        connect(run.worker, &FileAddWorker::manipulatedFiles, this, [&] { order << "manipulated"; }, Qt::QueuedConnection);
        connect(run.worker, &FileAddWorker::refreshTagRelatedModels, this,
                [&](const QModelIndex& index) { order << (index.isValid() ? "refresh valid" : "refresh"); },
                Qt::QueuedConnection);
        connect(run.worker, &FileAddWorker::finishedEntireOperation, this, [&] { order << "finished"; },
                Qt::QueuedConnection);
        QMetaObject::invokeMethod(run.worker, "importSQLiteDB", Qt::QueuedConnection,
                                  Q_ARG(DatabaseContentsChoice, everything(source)));
        QTRY_COMPARE_WITH_TIMEOUT(run.duplicatesReadyCount, 1, 30000);
        QCOMPARE(run.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        // While the choice is awaited, another import is refused and changes nothing.
        QMetaObject::invokeMethod(run.worker, "importShellDB", Qt::QueuedConnection,
                                  Q_ARG(DatabaseContentsChoice, everything(source, true)));
        QMetaObject::invokeMethod(run.worker, [] {}, Qt::BlockingQueuedConnection);
        QCOMPARE(run.worker->getState(), int(FileAddWorker::AwaitingDuplicateChoice));
        QCOMPARE(run.duplicatesReadyCount, 1);
        QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, idList()));
        QTRY_COMPARE_WITH_TIMEOUT(run.finished, 1, 30000);
        QMetaObject::invokeMethod(run.worker, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
        QCOMPARE(order, QStringList({"manipulated", "refresh", "finished"}));
        QCOMPARE(rows(dest.db, "SELECT file_id, tag_name FROM file_tag NATURAL JOIN tags;"), QStringList({"1|T"}));
        QCOMPARE(run.manipulatedIds, idList({1}));

        // A shell import ends at once, with one finished signal.
        order.clear();
        QVERIFY(runImport(run, everything(source, true)));
        QMetaObject::invokeMethod(run.worker, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
        QCOMPARE(order, QStringList({"manipulated", "finished"}));
        QCOMPARE(run.finished, 2);
    }

    void importingTwiceAddsNothing()
    {
        TestDatabase dest;
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "A");
            s.addTag(2, "B");
            s.addRelationship("1");
            s.addRelationship("1.2");
            s.addGroup(1, "G", {1, 2});
            s.addNode(1, 1);
            s.addNode(2, 2);
            s.link(0, 1);
            s.link(1, 2);
            s.addInternalFile(1, "one.txt", "first file", "described");
            s.addInternalFile(2, "two.txt", "second file");
            s.tagFile(1, 1);
            s.tagFile(2, 2);
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        const QStringList once = snapshot(dest.db);
        QCOMPARE(dest.count("SELECT COUNT(*) FROM files;"), 2);
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(snapshot(dest.db), once);
    }

    void stopDuringTheFileStepKeepsNoFile()
    {
        TestDatabase dest;
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "A");
            for (id f = 1; f <= 6; ++f)
                s.addInternalFile(f, QString("f%1.txt").arg(f), "contents " + QByteArray::number(int(f)));
        }
        const QStringList before = snapshot(dest.db);
        auto* worker = new StoppingWorker;
        worker->stopAtCount = 3;
        WorkerRun run(worker);
        QMetaObject::invokeMethod(run.worker, "importSQLiteDB", Qt::QueuedConnection,
                                  Q_ARG(DatabaseContentsChoice, everything(source)));
        QTRY_VERIFY_WITH_TIMEOUT(run.stopped == 1 && run.worker->getState() == FileAddWorker::Ready, 30000);
        QCOMPARE(worker->countAtStop, 3);
        QCOMPARE(snapshot(dest.db), before);
        QCOMPARE(run.duplicatesReadyCount, 0);
    }

    // A refused import (the open database itself) leaves the worker ready for the next one,
    // also when a stop (a Cancel in the progress window) comes just as the refusal ends the
    // operation: the stop finds nothing to end and is not kept for the next import.
    void refusalLeavesTheWorkerReady_data()
    {
        QTest::addColumn<bool>("stopAsItEnds");
        QTest::newRow("refused") << false;
        QTest::newRow("refused, stopped as it ends") << true;
    }
    void refusalLeavesTheWorkerReady()
    {
        QFETCH(bool, stopAsItEnds);
        TestDatabase dest;
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "Imported");
            s.addInternalFile(1, "theirs.txt", "their contents");
            s.tagFile(1, 1);
        }
        WorkerRun run;
        bool armed = stopAsItEnds;
        // The worker has turned ready and still holds its operation lock here.
        connect(run.worker, &FileAddWorker::operationEnded, run.worker,
                [&] {
                    if (armed) {
                        armed = false;
                        run.worker->sendStop();
                    }
                },
                Qt::DirectConnection);
        QVERIFY(runImport(run, everything(dest.path), 20000));
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().contains("it is the open database itself"), qPrintable(run.errors.first()));
        QVERIFY(!armed);
        QCOMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        QVERIFY(!run.worker->getStopFlag());

        run.errors.clear();
        QVERIFY(runImport(run, everything(source), 20000));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(dest.sortedFileNames(), QStringList({"theirs.txt"}));
        QCOMPARE(run.worker->getState(), int(FileAddWorker::Ready));
    }

    // A Cancel that comes while the source is still being checked (a large source takes
    // long) ends the import as a stop: nothing is imported, no refusal is told, and the
    // worker is ready for the next import.
    void aStopWhileTheSourceIsCheckedEndsTheImport_data()
    {
        QTest::addColumn<bool>("sound");
        QTest::newRow("a file that is no database") << false;
        QTest::newRow("a sound database") << true;
    }
    void aStopWhileTheSourceIsCheckedEndsTheImport()
    {
        QFETCH(bool, sound);
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addInternalFile(1, "mine.txt", "my contents");
        }
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        if (sound) {
            DatabaseWriter s(source);
            s.addInternalFile(1, "theirs.txt", "their contents");
        } else {
            QFile garbage(source);
            QVERIFY(garbage.open(QIODevice::WriteOnly));
            garbage.write(QByteArray(8192, 'g'));
        }
        const QStringList before = snapshot(dest.db);
        WorkerRun run;
        // The stop comes as the import announces itself, before the source is attached.
        bool armed = true;
        connect(run.worker, &FileAddWorker::operationStarting, run.worker,
                [&] {
                    if (armed) {
                        armed = false;
                        run.worker->sendStop();
                    }
                },
                Qt::DirectConnection);
        QVERIFY(runImport(run, everything(source), 20000));
        QVERIFY(!armed);
        QCOMPARE(run.errors, QStringList());
        QTRY_COMPARE(run.stopped, 1);
        QCOMPARE(snapshot(dest.db), before);
        QCOMPARE(run.worker->getState(), int(FileAddWorker::Ready));
        QVERIFY(!run.worker->getStopFlag());
    }

    // Sources made to harm: each is refused, or imported without the harm, and said so.
    void hostileSources_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");          // part of the error when the source is refused
        QTest::addColumn<QString>("notice");           // part of the closing message when imported
        QTest::addColumn<QStringList>("relationships"); // the destination's paths afterwards
        QTest::addColumn<QString>("idCode");           // the imported file's ID code
        QTest::newRow("endless view") << "endless view" << "tags is not a table" << QString() << QStringList()
                                      << QString();
        QTest::newRow("hard link of the open database")
            << "hard link" << "it is the open database itself" << QString() << QStringList() << QString();
        QTest::newRow("relationships in a cycle")
            << "cycle" << QString() << "The tag relationship C > B > C was not imported" << QStringList{"5", "5.4"}
            << QString();
        QTest::newRow("tag below itself") << "self" << QString() << "The tag relationship D > D was not imported"
                                          << QStringList{"6"} << QString();
        QTest::newRow("ID code with a formula")
            << "code" << QString() << QString() << QStringList() << "=HYPERLINK(\"http://x.invalid\",\"y\")";
        QTest::newRow("ID code with a comma and a line break")
            << "code" << QString() << QString() << QStringList() << "A,B\r\nC";
    }
    void hostileSources()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QFETCH(QString, notice);
        QFETCH(QStringList, relationships);
        QFETCH(QString, idCode);
        // Destination tags Mine 1 and A 2; the source's A, B, C and D map to 2, 4, 5 and 6.
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addTag(1, "Mine");
            d.addTag(2, "A");
            d.addInternalFile(1, "mine.txt", "my contents");
        }
        QTemporaryDir dir;
        QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "A");
            s.addTag(2, "B");
            s.addTag(3, "C");
            s.addTag(4, "D");
            s.addInternalFile(1, "theirs.txt", "their contents", QString(), 4, 0, idCode);
            s.tagFile(1, 1);
            if (kind == "endless view") {
                s.exec("DROP TABLE tags;");
                s.exec("CREATE VIEW tags AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i AS "
                       "tag_id, 'T' || i AS tag_name, '' AS tag_description, 0 AS creation_date, '' AS created_by FROM n;");
            } else if (kind == "cycle") {
                for (const char* p : {"2", "2.3", "3", "3.2"})
                    s.addRelationship(p);
            } else if (kind == "self") {
                s.addRelationship("4");
                s.addRelationship("4.4");
            }
        }
        if (kind == "hard link") {
            source = dir.filePath("same.tov");
            QCOMPARE(::link(QFile::encodeName(dest.path).constData(), QFile::encodeName(source).constData()), 0);
        }
        const QStringList before = snapshot(dest.db);
        WorkerRun run;
        QVERIFY(runImport(run, everything(source), 20000));
        if (!refusal.isEmpty()) {
            QCOMPARE(run.errors.size(), 1);
            QVERIFY2(run.errors.first().contains(refusal), qPrintable(run.errors.first()));
            QCOMPARE(snapshot(dest.db), before);
            return;
        }
        QCOMPARE(dest.sortedFileNames(), QStringList({"mine.txt", "theirs.txt"}));
        if (notice.isEmpty()) {
            QCOMPARE(run.errors, QStringList());
        } else {
            QCOMPARE(run.errors.size(), 1);
            QVERIFY2(run.errors.first().contains(notice), qPrintable(run.errors.first()));
        }
        if (!relationships.isEmpty()) {
            QStringList paths = rows(dest.db, "SELECT relationship_path FROM tag_relationships;");
            paths.sort();
            QCOMPARE(paths, relationships);
        }
        if (!idCode.isEmpty())
            QCOMPARE(dest.db->query("SELECT id_code FROM files WHERE file_name='theirs.txt';").value(0).toString(), idCode);
    }

    // A Cancel ends the import also while one long statement runs: here the matching of a
    // shell whose files all have the contents of all the destination's files.
    void cancelEndsARunningStatement()
    {
        TestDatabase dest;
        // Twenty thousand rows, written by one statement of the database itself.
        const QString manyFiles = QStringLiteral(
            "INSERT INTO files SELECT i, 'f' || i, '', 64, 100, 100, '%1' || i, 1, i, 0, 77, 1 FROM (WITH RECURSIVE "
            "n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) SELECT i FROM n);");
        {
            DatabaseWriter d(dest.path, false);
            QVERIFY(d.exec(manyFiles.arg("D")));
        }
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tsh");
        {
            DatabaseWriter s(source, true, true);
            s.addTag(1, "T");
            QVERIFY(s.exec(manyFiles.arg("S")));
            QVERIFY(s.exec("INSERT INTO file_tag SELECT file_id, 1 FROM files;"));
        }
        const QStringList before = rows(dest.db, "SELECT COUNT(*), SUM(file_id) FROM files;") +
                                   rows(dest.db, "SELECT COUNT(*) FROM tags;") + rows(dest.db, "SELECT COUNT(*) FROM file_tag;");
        WorkerRun run;
        QMetaObject::invokeMethod(run.worker, "importShellDB", Qt::QueuedConnection,
                                  Q_ARG(DatabaseContentsChoice, everything(source, true)));
        QTRY_VERIFY_WITH_TIMEOUT(run.worker->getState() == FileAddWorker::Processing, 30000);
        run.worker->sendStop(); // as the progress dialog's Cancel
        QTRY_VERIFY_WITH_TIMEOUT(run.worker->getState() == FileAddWorker::Ready && run.finished == 1, 2000);
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join('\n')));
        QCOMPARE(rows(dest.db, "SELECT COUNT(*), SUM(file_id) FROM files;") + rows(dest.db, "SELECT COUNT(*) FROM tags;") +
                     rows(dest.db, "SELECT COUNT(*) FROM file_tag;"),
                 before);
    }

    // Name duplicates are held back for the user's choice in every import.
    void nameDuplicatesAreHeldBackWhateverTheSetting_data()
    {
        QTest::addColumn<bool>("setting");
        QTest::newRow("setting off") << false;
        QTest::newRow("setting on") << true;
    }
    void nameDuplicatesAreHeldBackWhateverTheSetting()
    {
        QFETCH(bool, setting);
        QSettings().setValue("PreferencesDialog/checkForNameDuplicates", setting);
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addInternalFile(1, "report.txt", "my report");
        }
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addInternalFile(1, "report.txt", "their report");
            s.addInternalFile(2, "other.txt", "other contents");
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(run.lastDuplicates.nameMatches.size(), 1);
        QCOMPARE(dest.sortedFileNames(), QStringList({"other.txt", "report.txt"}));
    }

    // Nodes of the source stay as they are in the source: equal siblings stay two nodes, and
    // a node that the root does not lead to is named.
    void sourceNodesKeepTheirPlaces_data()
    {
        QTest::addColumn<QStringList>("sourceLinks");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QString>("notice");
        QTest::newRow("equal siblings") << QStringList{"0>1", "0>2", "2>3"} << QStringList{"0>1", "0>2", "2>3"}
                                        << QString();
        QTest::newRow("out of reach") << QStringList{"0>1", "1>2"} << QStringList{"0>1", "1>2"}
                                      << "The browsing node B (node 3 of the source) was not imported";
    }
    void sourceNodesKeepTheirPlaces()
    {
        QFETCH(QStringList, sourceLinks);
        QFETCH(QStringList, links);
        QFETCH(QString, notice);
        TestDatabase dest;
        QTemporaryDir dir;
        const QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "A");
            s.addTag(2, "B");
            s.addNode(1, 1);
            s.addNode(2, 1);
            s.addNode(3, 2);
            for (const QString& l : sourceLinks)
                s.link(l.section('>', 0, 0).toULongLong(), l.section('>', 1).toULongLong());
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(rows(dest.db, "SELECT parent_id || '>' || child_id FROM tb_node_links ORDER BY parent_id, child_id;"), links);
        if (notice.isEmpty()) {
            QCOMPARE(run.errors, QStringList());
        } else {
            QCOMPARE(run.errors.size(), 1);
            QVERIFY2(run.errors.first().contains(notice), qPrintable(run.errors.first()));
        }
    }

    void unreadableSourceChangesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("random bytes") << "random";
        QTest::newRow("missing table") << "missing table";
        QTest::newRow("missing column") << "missing column";
        QTest::newRow("no file") << "no file";
        QTest::newRow("the open database") << "self";
    }
    void unreadableSourceChangesNothing()
    {
        QFETCH(QString, kind);
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addTag(1, "Mine");
            d.addInternalFile(1, "mine.txt", "my contents");
        }
        QTemporaryDir dir;
        QString source = dir.filePath("source.tov");
        {
            DatabaseWriter s(source);
            s.addTag(1, "Theirs");
            for (id f = 1; f <= 40; ++f)
                s.addInternalFile(f, QString("f%1").arg(f), patternBytes(3000, quint32(f)), QString(), 1000);
            if (kind == "missing table")
                s.exec("DROP TABLE tag_groups;");
            if (kind == "missing column") {
                s.exec("DROP TABLE tb_nodes;");
                s.exec("CREATE TABLE tb_nodes (node_id INTEGER PRIMARY KEY, tag_id INTEGER);");
            }
        }
        if (kind == "truncated") {
            QFile f(source);
            QVERIFY(f.resize(f.size() / 2));
        } else if (kind == "random") {
            QVERIFY(writeFile(source, patternBytes(64 * 1024, 7)));
        } else if (kind == "no file") {
            source = dir.filePath("gone.tov");
        } else if (kind == "self") {
            source = dest.path;
        }
        const QStringList before = snapshot(dest.db);
        WorkerRun run;
        QVERIFY(runImport(run, everything(source)));
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().contains(QDir::toNativeSeparators(source)), qPrintable(run.errors.first()));
        QCOMPARE(snapshot(dest.db), before);
        QCOMPARE(run.duplicatesReadyCount, 0);
    }
};

TOVIK_TEST_MAIN(TestImport)
#include "tst_import.moc"
