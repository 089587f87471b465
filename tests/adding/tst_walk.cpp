#include "testmain.h"

#include <QSettings>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

#include "addingfixture.h"
#include "browsing/tbnode.h"
#include "recordingprompter.h"

using namespace AddingFixture;

// The folder walk through the worker: folder-name tags, nested nodes, limits and names.
class TestWalk : public QObject
{
    Q_OBJECT

    RecordingPrompter prompter;

    // A database with the browsing node 1 (tag "Target", id 1) at the top of the tree.
    static AddTarget makeTarget(TestDatabase& t)
    {
        t.rows().addTag(QStringLiteral("Target"), 1);
        t.rows().addNode(1, 0, 1, 1);
        AddTarget target;
        target.isNull = false;
        target.nodeId = 1;
        target.requiredTags = {1};
        return target;
    }

    static QStringList tagsOf(TestDatabase& t, const QString& fileName)
    {
        QStringList names;
        QSqlQuery q = t.db->query("SELECT tag_name FROM tags, file_tag, files WHERE tags.tag_id=file_tag.tag_id AND "
                                  "file_tag.file_id=files.file_id AND files.file_name=? ORDER BY tag_name;",
                                  true, {fileName});
        if (q.isValid())
            do
                names << q.value(0).toString();
            while (q.next());
        return names;
    }

    // The node path (tag names from the top) of every node, sorted.
    static QStringList nodePaths(TestDatabase& t)
    {
        QStringList paths;
        for (id node : t.db->listResults("SELECT node_id FROM tb_nodes;")) {
            QStringList path;
            id current = node;
            while (current != 0) {
                path.prepend(t.db->query(QString("SELECT tag_name FROM tags, tb_nodes WHERE tags.tag_id=tb_nodes.tag_id "
                                                 "AND node_id=%1;")
                                             .arg(current))
                                 .value(0)
                                 .toString());
                current = t.count(QString("SELECT parent_id FROM tb_node_links WHERE child_id=%1;").arg(current));
            }
            paths << path.join('/');
        }
        paths.sort();
        return paths;
    }

private slots:
    void init()
    {
        resetAddingSettings();
    }

    void folderTreeGivesTagsAndNodes()
    {
        TestDatabase t;
        const AddTarget target = makeTarget(t);
        const QString trips = t.dir.filePath("src/Trips");
        QVERIFY(writeFile(trips + "/b.txt", "bee"));
        QVERIFY(writeFile(trips + "/Italy/a.jpg", "not really a jpeg"));
        QVERIFY(writeFile(trips + "/.hidden.txt", "hidden"));
        QDir().mkpath(trips + "/Empty");
        WorkerRun run;
        // Dropped on the node: a "text/uri-list" text and the node itself.
        TBnode node(nullptr, 1, 1, false);
        QMetaObject::invokeMethod(run.worker, "addFiles", Qt::QueuedConnection,
                                  Q_ARG(QString, QUrl::fromLocalFile(trips).toString(QUrl::FullyEncoded) + "\r\n"),
                                  Q_ARG(QModelIndex, QModelIndex()), Q_ARG(TBnode*, &node));
        QVERIFY(QTest::qWaitFor([&] { return run.finished == 1 && run.worker->getState() == FileAddWorker::Ready; }, 30000));
        QCOMPARE(run.errors, QStringList());
        // The views are handed a record of each new file.
        idList added = run.addedRecords;
        std::sort(added.begin(), added.end());
        QCOMPARE(added, t.db->listResults("SELECT file_id FROM files ORDER BY file_id;"));
        QCOMPARE(tagsOf(t, "b.txt"), (QStringList{"Target", "Trips"}));
        QCOMPARE(tagsOf(t, "a.jpg"), (QStringList{"Italy", "Target", "Trips"}));
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(2)); // the hidden file is skipped
        QCOMPARE(t.count("SELECT COUNT(*) FROM tags WHERE tag_name='Empty';"), qint64(0));
        QCOMPARE(nodePaths(t), (QStringList{"Target", "Target/Trips", "Target/Trips/Italy"}));
        QCOMPARE(storageProblems(t.db), QStringList());

        // The same folder again, with new contents: its tags are reused and, since its first
        // folder already has a node under the target, no node at all is made.
        QVERIFY(writeFile(trips + "/c.txt", "sea"));
        QVERIFY(writeFile(trips + "/Italy/d.txt", "dee"));
        QVERIFY(run.add({trips}, target));
        QCOMPARE(t.count("SELECT COUNT(*) FROM tags;"), qint64(3));
        QCOMPARE(nodePaths(t), (QStringList{"Target", "Target/Trips", "Target/Trips/Italy"}));
        QCOMPARE(tagsOf(t, "d.txt"), (QStringList{"Italy", "Target", "Trips"}));
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(4));
    }

    void recursionLimits_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("limitSet");
        QTest::addColumn<QStringList>("deepTags");
        QTest::newRow("0: no folder tags") << 0 << true << QStringList();
        QTest::newRow("1: the dropped folder only") << 1 << true << QStringList{"Top"};
        QTest::newRow("2") << 2 << true << QStringList{"Mid", "Top"};
        QTest::newRow("default") << -1 << true << QStringList{"Deep", "Mid", "Top"};
        // The number stays stored when its box is unchecked; it then limits nothing.
        QTest::newRow("1 stored, box unchecked") << 1 << false << QStringList{"Deep", "Mid", "Top"};
    }
    void recursionLimits()
    {
        QFETCH(int, limit);
        QFETCH(bool, limitSet);
        QFETCH(QStringList, deepTags);
        QSettings().setValue("PreferencesDialog/autoTagRecursionLimitSet", limitSet);
        if (limit >= 0)
            QSettings().setValue("PreferencesDialog/autoTagRecursionLimit", limit);
        TestDatabase t;
        const QString top = t.dir.filePath("src/Top");
        QVERIFY(writeFile(top + "/Mid/Deep/deep.txt", "deep"));
        QVERIFY(writeFile(top + "/top.txt", "top"));
        WorkerRun run;
        QVERIFY(run.add({top}));
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(2));
        QCOMPARE(tagsOf(t, "deep.txt"), deepTags);
    }

    // A folder and a file inside it chosen together are one file, whichever comes first
    // and whether or not duplicates are looked for; it takes the folder's tag.
    void fileChosenBesideItsFolderIsStoredOnce_data()
    {
        QTest::addColumn<bool>("folderFirst");
        QTest::addColumn<bool>("duplicateManagement");
        QTest::addColumn<bool>("linked");
        for (bool linked : {false, true}) {
            const QString how = linked ? "linked, " : "copied, ";
            QTest::newRow(qPrintable(how + "folder first, no duplicate management")) << true << false << linked;
            QTest::newRow(qPrintable(how + "file first, no duplicate management")) << false << false << linked;
            QTest::newRow(qPrintable(how + "folder first, duplicate management")) << true << true << linked;
        }
    }
    void fileChosenBesideItsFolderIsStoredOnce()
    {
        QFETCH(bool, folderFirst);
        QFETCH(bool, duplicateManagement);
        QFETCH(bool, linked);
        QSettings().setValue("PreferencesDialog/duplicateManagementEnabled", duplicateManagement);
        QSettings().setValue("MainWindow/linkToFiles", linked);
        TestDatabase t;
        const QString folder = t.dir.filePath("src/Notes");
        QVERIFY(writeFile(folder + "/inside.txt", "inside"));
        QVERIFY(writeFile(folder + "/other.txt", "other"));
        WorkerRun run;
        const QString file = folder + "/inside.txt";
        QVERIFY(run.add(folderFirst ? QStringList{folder, file} : QStringList{file, folder}));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(t.count("SELECT COUNT(*) FROM files WHERE file_name='inside.txt';"), qint64(1));
        QCOMPARE(t.count("SELECT COUNT(*) FROM files;"), qint64(2));
        QCOMPARE(tagsOf(t, "inside.txt"), QStringList{"Notes"});
        QCOMPARE(storageProblems(t.db), QStringList());
    }

    void tagsGivenMakeNoNodes()
    {
        TestDatabase t;
        makeTarget(t);
        t.rows().addTag(QStringLiteral("photos"), 2);
        const QString folder = t.dir.filePath("src/Photos");
        QVERIFY(writeFile(folder + "/p.txt", "p"));
        WorkerRun run;
        // Dropped on a tag: a "text/uri-list" text with the folder's URL.
        const QString text = QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded) + "\r\n";
        QMetaObject::invokeMethod(run.worker, "addFiles", Qt::QueuedConnection, Q_ARG(QString, text),
                                  Q_ARG(idList, idList{1}));
        QVERIFY(QTest::qWaitFor([&] { return run.finished > 0; }, 30000));
        // One tag per name whatever the letter case: the folder "Photos" takes the tag "photos".
        QCOMPARE(tagsOf(t, "p.txt"), (QStringList{"Target", "photos"}));
        QCOMPARE(t.count("SELECT COUNT(*) FROM tags WHERE lower(tag_name)='photos';"), qint64(1));
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), qint64(1));
    }

    void namesAreKeptAsTheyAre()
    {
        TestDatabase t;
        const QString folder = t.dir.filePath(QString::fromUtf8("src/Fo'l\"der %25, é"));
        const QStringList names = {QString::fromUtf8("it's \"quoted\".txt"), "100%.txt", "a,b.txt",
                                   QString::fromUtf8("Ünïcödé ß.txt"), "x%20y.txt"};
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(writeFile(folder + "/" + names[i], QByteArray::number(i)));
        WorkerRun run;
        QVERIFY(run.add({folder}));
        QCOMPARE(run.errors, QStringList());
        QStringList stored = t.strings("SELECT file_name FROM files;");
        stored.sort();
        QStringList expected = names;
        expected.sort();
        QCOMPARE(stored, expected);
        QCOMPARE(t.strings("SELECT tag_name FROM tags;"), QStringList{QFileInfo(folder).fileName()});
        for (const QString& n : names)
            QCOMPARE(tagsOf(t, n), QStringList{QFileInfo(folder).fileName()});
    }

    // Whatever the walk leaves out is named with its reason, in one message at the end.
    void leftOutEntriesAreNamedInOneList()
    {
        TestDatabase t;
        const QString folder = t.dir.filePath("mixed");
        QVERIFY(writeFile(folder + "/ok.txt", "ok"));
        QVERIFY(::mkfifo(QFile::encodeName(folder + "/pipe").constData(), 0600) == 0);
        // A name whose bytes are not UTF-8 text.
        const QByteArray badName = QFile::encodeName(folder) + "/bad\xff\xfe.txt";
        {
            FILE* raw = ::fopen(badName.constData(), "wb");
            QVERIFY(raw);
            ::fputs("bad", raw);
            ::fclose(raw);
        }
        // The temporary folder's own clean-up cannot remove a name that is not text.
        struct RemoveBadName {
            QByteArray path;
            ~RemoveBadName() { ::unlink(path.constData()); }
        } removeBadName{badName};
        QVERIFY(writeFile(folder + "/locked/inside.txt", "inside"));
        QVERIFY(::chmod(QFile::encodeName(folder + "/locked").constData(), 0) == 0);
        const bool lockable = ::geteuid() != 0; // the superuser reads any folder

        WorkerRun run;
        QVERIFY(run.add({folder}));
        ::chmod(QFile::encodeName(folder + "/locked").constData(), 0700);
        QCOMPARE(run.errors.size(), 1);
        const QString report = run.errors.first();
        QVERIFY2(report.startsWith("Error adding file"), qPrintable(report));
        QVERIFY2(report.contains(folder + "/pipe is not a regular file"), qPrintable(report));
        const QStringList stored = t.sortedFileNames();
        // The odd name is either stored (a locale that reads any bytes) or named as not valid text.
        QVERIFY2(stored.size() == (lockable ? 2 : 3) || report.contains("is not valid UTF-8 text"), qPrintable(report));
        if (lockable)
            QVERIFY2(report.contains("The folder " + folder + "/locked could not be read"), qPrintable(report));
        QVERIFY(stored.contains("ok.txt"));
    }

    // Lines of a drop are URLs; paths from a file dialog are taken as they are.
    void formatPaths()
    {
        TestDatabase t;
        QTemporaryDir d;
        const QString odd = d.filePath("x%20y, 100%.txt");
        QVERIFY(writeFile(odd, "o"));
        FileAddWorker worker;
        QStringList errors;
        connect(&worker, &FileAddWorker::error, this, [&](const QString&, const QString& text) { errors << text; });
        const QString url = QUrl::fromLocalFile(odd).toString(QUrl::FullyEncoded);
        QList<FileInfoWithTags> pairs = worker.formatPaths({url + "\r", url, "ab", "", url + ","}, true);
        QCOMPARE(pairs.size(), 1);
        QCOMPARE(pairs[0].first.absoluteFilePath(), odd);
        QCOMPARE(errors, QStringList());

        pairs = worker.formatPaths({odd, odd, d.filePath("missing.txt")}, false);
        QCOMPARE(pairs.size(), 1);
        QCOMPARE(pairs[0].first.absoluteFilePath(), odd);
        QCOMPARE(errors, QStringList{QString("Can't add file %1: it is no longer there.").arg(d.filePath("missing.txt"))});
    }
};

TOVIK_TEST_MAIN(TestWalk)
#include "tst_walk.moc"
