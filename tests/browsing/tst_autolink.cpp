#include "testmain.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <unistd.h>

#include "adding/fileaddworker.h"
#include "browsing/addtarget.h"
#include "browsing/autolink.h"
#include "browsing/folderlinkhost.h"
#include "browsing/linkedfolderscanner.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "browsingfixture.h"
#include "database/utilities.h"
#include "handedrecords.h"
#include "recordingprompter.h"
#include "scriptedfolderlinks.h"
#include "tags/tagmodel.h"
#include "queuedsignalspy.h"

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

quint32 checksumOf(const QByteArray& bytes)
{
    return foldContentChecksum(0, bytes.constData(), bytes.size());
}

// One request that a check handed to the adder.
struct Request {
    QStringList paths;
    id nodeId = 0;
    idList tags;
    bool linkFiles = false;
    bool background = false;
};

// The browsing tree of a local database with tags 1 "a" and 2 "b" and the top-level nodes 1
// (tag 1) and 2 (tag 2), its model and view, and an adder that records what it is given.
struct LinkSetup {
    LocalBrowsingDatabase local;
    QTemporaryDir folders; // linked folders live here, away from the database's folder
    TBtreeModel* model = nullptr;
    TBtreeView* view = nullptr;
    ScriptedFolderLinks links;
    QList<Request> requests;

    LinkSetup()
    {
        local.addTag(1, "a");
        local.addTag(2, "b");
        local.addNodeRow(1, 1);
        local.addNodeRow(2, 2);
        local.addLink(0, 1);
        local.addLink(0, 2);
        links.add = [this](const QStringList& paths, const QModelIndex&, const AddTarget& target, bool background) {
            requests.append({paths, target.nodeId, target.requiredTags, target.linkFiles, background});
        };
        model = new TBtreeModel(nullptr, nullptr);
        view = new TBtreeView(nullptr, local.db, nullptr);
        view->setFolderLinkHost(&links);
        view->setModel(model);
        model->reload();
    }
    ~LinkSetup()
    {
        delete view;
        delete model;
    }
    // The found files go to a real worker, which adds them at once in this thread.
    void addThrough(FileAddWorker& worker)
    {
        freeHandedRecords(&worker);
        links.add = [&worker](const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                              bool background) {
            worker.addPathsToTarget(paths, index, target,
                                    background ? FileAddWorker::Background : FileAddWorker::Visible);
            worker.addDuplicates(idList());
        };
        links.state = [&worker] { return worker.adderState(); };
    }
    QString folder(const QString& name)
    {
        const QString path = QDir(folders.path()).filePath(name);
        QDir().mkpath(path);
        return path;
    }
    // Checks of linked folders run on a thread of their own: waits until those asked for are
    // done and their files handed on.
    bool settle()
    {
        QElapsedTimer waited;
        waited.start();
        while (view->folderChecksRunning() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !view->folderChecksRunning();
    }
    QModelIndex indexOf(id nodeId) { return TBtreeModel::indexOfNodeId(model, nodeId, model->index(0, 0), 5); }
    TBnode* node(id nodeId) { return model->tbNodeWithId(nodeId); }
    int linkRows() { return local.count("SELECT count(*) FROM tb_autolinks;"); }
    int nodeLinkRows() { return local.count("SELECT count(*) FROM tb_nodes_autolinks;"); }
    // An external file of the database at path, with the contents' checksum and size.
    bool addExternalFile(id file, const QString& path, const QByteArray& contents, id tag)
    {
        if (!writeFile(path, contents))
            return false;
        return local.rows().addFile(DatabaseFixture::File(QStringLiteral("f%1").arg(file))
                                        .at(path, toDatabaseRelativePath(path))
                                        .withId(file)
                                        .withStorage(file)
                                        .withCode(QStringLiteral("c%1").arg(file))
                                        .withDescription(QString())
                                        .withContents(contents)
                                        .withChecksum(checksumOf(contents)))
            && (tag == 0 || local.rows().link(file, tag));
    }
};

} // namespace

class TestAutoLink : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        NodeSorterManager::destroyInstance();
        TBtreeModel::currentIndex = QPersistentModelIndex();
        QSettings settings;
        settings.remove(QStringLiteral("PreferencesDialog"));
        settings.remove(QStringLiteral("FileLocationDialog"));
        settings.setValue(QStringLiteral("MainWindow/linkToFiles"), false);
    }

    // One folder linked from two nodes: one link row, two node rows, one object; a file that
    // appears in the folder reaches the adder once for each node, as links.
    void oneFolderServesTwoNodes()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        const QString folder = s.folder("shared");
        s.node(1)->addAutoLink(folder);
        s.node(2)->addAutoLink(folder);
        QCOMPARE(s.linkRows(), 1);
        QCOMPARE(s.nodeLinkRows(), 2);
        QCOMPARE(s.model->allAutoLinks().size(), 1);
        AutoLink* link = s.model->allAutoLinks().first();
        QCOMPARE(link->nodeIds(), (idList{1, 2}));
        QVERIFY(link->isWatching());
        QCOMPARE(link->linkId().size(), 38);
        QCOMPARE(s.node(1)->autoLinks(), QList<AutoLink*>{link});
        QCOMPARE(s.model->data(s.indexOf(1), Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));

        QVERIFY(writeFile(QDir(folder).filePath("new.txt"), "new contents"));
        QTRY_VERIFY_WITH_TIMEOUT(s.requests.size() >= 2, 10000);
        const QString added = QDir(folder).filePath("new.txt");
        QCOMPARE(s.requests.at(0).paths, QStringList{added});
        QCOMPARE(s.requests.at(0).tags, idList{1});
        QCOMPARE(s.requests.at(1).paths, QStringList{added});
        QCOMPARE(s.requests.at(1).tags, idList{2});
        for (const Request& r : qAsConst(s.requests)) {
            QVERIFY(r.linkFiles);
            QVERIFY(!r.background); // "in the background" is off
        }
        QCOMPARE(QSettings().value("MainWindow/linkToFiles").toBool(), false);
    }

    void linkingTheSameFolderAgain()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        RecordingPrompter prompter;
        const QString folder = s.folder("pics");
        s.node(1)->addAutoLink(folder);
        s.node(1)->addAutoLink(folder);
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().title, QStringLiteral("Error Creating Link"));
        QCOMPARE(prompter.all().first().text, QStringLiteral("Node already has link to this folder."));
        QCOMPARE(s.linkRows(), 1);
        QCOMPARE(s.nodeLinkRows(), 1);
        // The folder is told apart by its text: written differently, it makes a second link.
        s.node(1)->addAutoLink(folder + "/");
        QCOMPARE(s.linkRows(), 2);
        QCOMPARE(prompter.count(), 1);
    }

    void linksLetGoOfNodes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("linkRows");
        QTest::addColumn<int>("nodeLinkRows");
        QTest::newRow("remove the only node") << "removeOnly" << 0 << 0;
        QTest::newRow("remove one of two") << "removeOneOfTwo" << 1 << 1;
        QTest::newRow("delete the node") << "deleteNode" << 0 << 0;
        QTest::newRow("delete the node with its subtree") << "deleteSubtree" << 0 << 0;
        QTest::newRow("delete the node's tag") << "deleteTag" << 0 << 0;
    }
    void linksLetGoOfNodes()
    {
        QFETCH(QString, action);
        QFETCH(int, linkRows);
        QFETCH(int, nodeLinkRows);
        LinkSetup s;
        QVERIFY(s.local.isReady());
        RecordingPrompter prompter;
        const QString folder = s.folder("pics");
        s.node(1)->addAutoLink(folder);
        if (action == "removeOneOfTwo")
            s.node(2)->addAutoLink(folder);
        const QString linkId = s.model->allAutoLinks().first()->linkId();
        if (action == "removeOnly" || action == "removeOneOfTwo")
            s.node(1)->removeFromAutoLink(linkId);
        else if (action == "deleteNode")
            s.model->deleteNodes({s.indexOf(1)});
        else if (action == "deleteSubtree")
            QVERIFY(s.model->deleteNodeWithSubtree(s.indexOf(1), false));
        else if (action == "deleteTag") {
            TagModel tags(nullptr, s.local.db);
            QModelIndexList chosen;
            for (int row = 0; row < tags.rowCount(); ++row)
                if (tags.data(tags.index(row, 0)).toString() == "a")
                    chosen << tags.index(row, 0);
            QCOMPARE(chosen.size(), 1);
            tags.deleteTags(chosen);
        }
        QCOMPARE(s.linkRows(), linkRows);
        QCOMPARE(s.nodeLinkRows(), nodeLinkRows);
        QCOMPARE(s.model->allAutoLinks().size(), linkRows);
        if (linkRows == 1)
            QCOMPARE(s.model->allAutoLinks().first()->nodeIds(), idList{2});
    }

    // Removing nodes takes their folder links with them in the same change, or leaves both
    // node and links as they were when any part of it fails.
    void linksGoWithTheirNodeOrNotAtAll_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("nodeRows");
        QTest::addColumn<int>("linkRows");
        QTest::addColumn<idList>("linked"); // nodes held by the link, stored and in memory
        // Node 3 of tag a sits below node 1 of tag a and is the one linked.
        QTest::newRow("delete a tag with a node below its own node") << "nestedTag" << 1 << 0 << idList{};
        QTest::newRow("tag deletion that fails") << "tagFails" << 2 << 1 << idList{1};
        QTest::newRow("tag deletion whose commit fails") << "tagCommitFails" << 2 << 1 << idList{1};
        QTest::newRow("node deletion whose link rows cannot go") << "linkRowsStay" << 2 << 1 << idList{1};
    }
    void linksGoWithTheirNodeOrNotAtAll()
    {
        QFETCH(QString, action);
        QFETCH(int, nodeRows);
        QFETCH(int, linkRows);
        QFETCH(idList, linked);
        LinkSetup s;
        QVERIFY(s.local.isReady());
        RecordingPrompter prompter;
        const id linkedNode = action == "nestedTag" ? 3 : 1;
        if (action == "nestedTag") {
            QVERIFY(s.local.addNodeRow(3, 1) && s.local.addLink(1, 3));
            s.model->reload();
            QVERIFY(s.model->rowCount(s.indexOf(1)) == 1);
        }
        s.node(linkedNode)->addAutoLink(s.folder("pics"));
        QCOMPARE(s.nodeLinkRows(), 1);

        if (action == "linkRowsStay") {
            QVERIFY(s.local.exec("CREATE TRIGGER keepLinks BEFORE DELETE ON tb_nodes_autolinks "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
            s.model->deleteNodes({s.indexOf(1)});
        } else {
            if (action == "tagFails")
                QVERIFY(s.local.exec("CREATE TRIGGER keepTag BEFORE DELETE ON tags "
                                     "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
            TagModel tags(nullptr, s.local.db);
            QModelIndexList chosen;
            for (int row = 0; row < tags.rowCount(); ++row)
                if (tags.data(tags.index(row, 0)).toString() == "a")
                    chosen << tags.index(row, 0);
            QCOMPARE(chosen.size(), 1);
            if (action == "tagCommitFails")
                s.local.db->setNextCommitFailsForTesting();
            tags.deleteTags(chosen);
        }

        QCOMPARE(s.local.count("SELECT count(*) FROM tb_nodes;"), nodeRows);
        QCOMPARE(s.linkRows(), linkRows);
        QCOMPARE(s.local.db->listResults("SELECT node_id FROM tb_nodes_autolinks;"), linked);
        QCOMPARE(s.model->allAutoLinks().size(), linkRows);
        if (linkRows == 1)
            QCOMPARE(s.model->allAutoLinks().first()->nodeIds(), linked);
        if (action == "nestedTag") {
            // Node 2 is left; a new node takes the linked node's id and gets no link of it.
            const QModelIndex created = s.model->createChildNode(s.model->index(0, 0), 2);
            QVERIFY(created.isValid());
            QCOMPARE(TBtreeModel::tbNodeAt(created)->nodeId(), linkedNode);
            QVERIFY(TBtreeModel::tbNodeAt(created)->autoLinks().isEmpty());
        }
    }

    // A database moved with its folder finds the folder by its relative path and stores the
    // new absolute path; a database moved alone keeps the absolute path and stores a new
    // relative one.
    void movedDatabaseRepairsTheStoredPath_data()
    {
        QTest::addColumn<bool>("folderMovesToo");
        QTest::newRow("database and folder moved") << true;
        QTest::newRow("database moved alone") << false;
    }
    void movedDatabaseRepairsTheStoredPath()
    {
        QFETCH(bool, folderMovesToo);
        QTemporaryDir base;
        const QString one = base.filePath("one");
        QVERIFY(QDir().mkpath(one + "/pics"));
        QCOMPARE(Database::createNewSQLiteDB(one + "/db.tov"), int(Database::OpenSuccess));
        Database* previous = sharedDatabase;
        {
            Database db;
            QCOMPARE(db.open(one + "/db.tov"), int(Database::OpenSuccess));
            sharedDatabase = &db;
            BrowsingTreeAdministrator::instance()->createQueriesManager();
            QVERIFY(!db.query("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) VALUES (1, 'a', '', 0);")
                         .lastError()
                         .isValid());
            QVERIFY(!db.query("INSERT INTO tb_nodes VALUES (1, 1, 1, 0);").lastError().isValid());
            QVERIFY(!db.query("INSERT INTO tb_node_links VALUES (0, 1);").lastError().isValid());
            TBtreeModel model(nullptr, nullptr);
            model.reload();
            model.tbNodeWithId(1)->addAutoLink(one + "/pics");
            QCOMPARE(db.query("SELECT link_rel_path FROM tb_autolinks;").value(0).toString(), QStringLiteral("pics"));
            db.close();
        }
        QString moved;
        if (folderMovesToo) {
            QVERIFY(QDir().rename(one, base.filePath("two")));
            moved = base.filePath("two") + "/db.tov";
        } else {
            QVERIFY(QDir().mkpath(base.filePath("elsewhere")));
            QVERIFY(QFile::rename(one + "/db.tov", base.filePath("elsewhere/db.tov")));
            moved = base.filePath("elsewhere/db.tov");
        }
        {
            Database db;
            QCOMPARE(db.open(moved), int(Database::OpenSuccess));
            sharedDatabase = &db;
            BrowsingTreeAdministrator::instance()->createQueriesManager();
            TBtreeModel model(nullptr, nullptr);
            model.reload();
            QCOMPARE(model.index(0, 0).isValid(), true);
            QCOMPARE(model.rowCount(model.index(0, 0)), 6);
            QCOMPARE(model.allAutoLinks().size(), 1);
            AutoLink* link = model.allAutoLinks().first();
            QVERIFY(link->isValid());
            QVERIFY(link->isWatching());
            const QSqlQuery row = db.query("SELECT link_abs_path, link_rel_path FROM tb_autolinks;");
            if (folderMovesToo) {
                QCOMPARE(row.value(0).toString(), base.filePath("two") + "/pics");
                QCOMPARE(row.value(1).toString(), QStringLiteral("pics"));
            } else {
                QCOMPARE(row.value(0).toString(), one + "/pics");
                QCOMPARE(row.value(1).toString(), QStringLiteral("../one/pics"));
            }
            QCOMPARE(link->absolutePath(), row.value(0).toString());
            sharedDatabase = previous;
            BrowsingTreeAdministrator::instance()->createQueriesManager();
            model.clear();
            db.close();
        }
    }

    // A folder that is missing for a while keeps its link and rows; the link works again
    // once the folder is back.
    void brieflyMissingFolderKeepsItsLink()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        RecordingPrompter prompter;
        const QString folder = s.folder("pics");
        s.node(1)->addAutoLink(folder);
        QVERIFY(QDir().rename(folder, folder + "-away"));
        s.model->reload(); // the links are made again from their rows
        QCOMPARE(s.model->allAutoLinks().size(), 1);
        AutoLink* link = s.model->allAutoLinks().first();
        QVERIFY(!link->isValid());
        QVERIFY(!link->isWatching());
        QVERIFY(s.model->validAutoLinks().isEmpty());
        s.view->checkAllAutoLinks();
        QVERIFY(s.settle());
        s.view->folderFromLinkModified(folder, {1}, false);
        QVERIFY(s.settle());
        s.view->setCurrentIndex(s.indexOf(1));
        QVERIFY(s.settle());
        s.view->viewAutoLinkPath();
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().text, QStringLiteral("Folder was moved or deleted."));
        QCOMPARE(s.linkRows(), 1);
        QCOMPARE(s.nodeLinkRows(), 1);
        QCOMPARE(s.model->data(s.indexOf(1), Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
        QVERIFY(s.requests.isEmpty());

        QVERIFY(QDir().rename(folder + "-away", folder));
        QVERIFY(writeFile(folder + "/back.txt", "back"));
        QCOMPARE(s.model->validAutoLinks(), QList<AutoLink*>{link});
        QVERIFY(link->isWatching());
        s.view->checkAllAutoLinks();
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 1);
        QCOMPARE(s.requests.first().paths, QStringList{folder + "/back.txt"});
        QVERIFY(s.requests.first().background); // checks of all links run in the background

        // Emptying the tree (a closed database) ends the watching; the rows stay.
        s.model->clear();
        QVERIFY(s.model->allAutoLinks().isEmpty());
        QCOMPARE(s.linkRows(), 1);
        s.model->reload();
        s.view->setCurrentIndex(s.indexOf(1));
        QVERIFY(s.settle());

        // Only the user takes the link away.
        s.view->removeAutoLinkFromCurrentNode();
        QCOMPARE(s.linkRows(), 0);
        QCOMPARE(s.nodeLinkRows(), 0);
        QVERIFY(!s.model->data(s.indexOf(1), Qt::ForegroundRole).isValid());
    }

    // Which files of a linked folder are new to the node.
    void scanFindsOnlyNewFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("storedAtNode"); // the file itself is in the database at the node
        QTest::addColumn<bool>("added");
        QTest::newRow("new file") << "fresh.txt" << QByteArray("gamma") << false << true;
        QTest::newRow("same path") << "linked.txt" << QByteArray("epsilon") << true << false;
        QTest::newRow("same name, other contents") << "known.txt" << QByteArray("zzz") << false << false;
        QTest::newRow("same contents, other name") << "renamed.txt" << QByteArray("alpha") << false << false;
        QTest::newRow("same checksum and size, other bytes")
            << "collision.bin" << QByteArray("\x06\x01", 2) << false << true;
        // The node's internal files are compared by their stored blocks.
        QTest::newRow("same checksum and size as an internal file, other bytes")
            << "stored.bin" << QByteArray("long enough: ab", 15) << false << true;
        QTest::newRow("same bytes as an internal file")
            << "stored.bin" << QByteArray("long enough: `r", 15) << false << false;
        QTest::newRow("same bytes as an internal file of two blocks")
            << "stored.bin" << QByteArray("two blocks: `r", 14) << false << false;
        QTest::newRow("same checksum and size as an internal file of two blocks, other bytes")
            << "stored.bin" << QByteArray("two blocks: ab", 14) << false << true;
        // A stored file that cannot be read (its chain turns back on itself) equals nothing.
        QTest::newRow("same bytes as an internal file whose chain loops")
            << "stored.bin" << QByteArray("looping chain") << false << true;
        QTest::newRow("copy of a file not at this node") << "copy.txt" << QByteArray("beta") << false << true;
        QTest::newRow("in a subfolder") << "sub/deep.txt" << QByteArray("delta") << false << false;
        QTest::newRow("hidden file") << ".hidden" << QByteArray("eta") << false << false;
    }
    void scanFindsOnlyNewFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, contents);
        QFETCH(bool, storedAtNode);
        QFETCH(bool, added);
        LinkSetup s;
        QVERIFY(s.local.isReady());
        const QString other = s.folder("other");
        const QString linked = s.folder("linked");
        QVERIFY(s.addExternalFile(1, other + "/known.txt", "alpha", 1));
        QVERIFY(s.addExternalFile(2, other + "/elsewhere.txt", "beta", 0));
        QVERIFY(s.addExternalFile(3, other + "/pair.bin", QByteArray("\x00" "a", 2), 1));
        QCOMPARE(checksumOf(QByteArray("\x00" "a", 2)), checksumOf(QByteArray("\x06\x01", 2)));
        // Two internal files, each with a colliding pair: when the last two bytes differ by +1
        // and -16, the checksum is the same.
        const QByteArray internalOne("long enough: `r", 15);
        const QByteArray internalTwo("two blocks: `r", 14);
        QCOMPARE(checksumOf(internalOne), checksumOf(QByteArray("long enough: ab", 15)));
        QCOMPARE(checksumOf(internalTwo), checksumOf(QByteArray("two blocks: ab", 14)));
        QCOMPARE(s.local.rows().addFile(DatabaseFixture::File(QStringLiteral("inside.bin"))
                                             .withId(5)
                                             .withStorage(50)
                                             .withCode(QStringLiteral("c5"))
                                             .withContents(internalOne)
                                             .withChecksum(checksumOf(internalOne))),
                 id(5));
        QVERIFY(s.local.rows().link(5, 1));
        QCOMPARE(s.local.rows().addFile(DatabaseFixture::File(QStringLiteral("halves.bin"))
                                             .withId(6)
                                             .withStorage(60)
                                             .withCode(QStringLiteral("c6"))
                                             .withContents(internalTwo, 7)
                                             .withChecksum(checksumOf(internalTwo))),
                 id(6));
        QVERIFY(s.local.rows().link(6, 1));
        const QByteArray looping("looping chain");
        QCOMPARE(s.local.rows().addFile(DatabaseFixture::File(QStringLiteral("loop.bin"))
                                             .withId(7)
                                             .withStorage(70)
                                             .withCode(QStringLiteral("c7"))
                                             .withContents(looping, 7)
                                             .withChecksum(checksumOf(looping))),
                 id(7));
        QVERIFY(s.local.rows().link(7, 1));
        QVERIFY(s.local.exec(QStringLiteral("UPDATE storage_info SET continue_id=70 WHERE storage_id=71;")));
        if (storedAtNode)
            QVERIFY(s.addExternalFile(4, linked + "/" + name, contents, 1));
        else
            QVERIFY(writeFile(linked + "/" + name, contents));
        s.node(1)->addAutoLink(linked); // checks at once when linked from the view; here by hand
        s.view->folderFromLinkModified(linked, {1}, false);
        QVERIFY(s.settle());
        const QStringList expected = added ? QStringList{linked + "/" + name} : QStringList();
        QCOMPARE(s.requests.isEmpty() ? QStringList() : s.requests.first().paths, expected);
    }

    // The stored paths of a node's file in its linked folder: a stale one is repaired from the
    // other; a file that neither leads to is not known by its path, and ends a check of the
    // link (nothing added) while a change of the folder goes on without it.
    void scanRepairsTheNodesPaths_data()
    {
        QTest::addColumn<bool>("absoluteLeads");
        QTest::addColumn<bool>("relativeLeads");
        QTest::addColumn<bool>("checkOfTheLink"); // checkForNewFilesInLinkedFolder, else a change
        QTest::addColumn<QStringList>("added");
        QTest::newRow("both lead to the file") << true << true << false << QStringList{"fresh.txt"};
        QTest::newRow("stale relative path") << true << false << false << QStringList{"fresh.txt"};
        QTest::newRow("stale absolute path") << false << true << true << QStringList{"fresh.txt"};
        QTest::newRow("neither, check of the link") << false << false << true << QStringList();
        QTest::newRow("neither, change of the folder")
            << false << false << false << QStringList{"fresh.txt", "known.txt"};
    }
    void scanRepairsTheNodesPaths()
    {
        QFETCH(bool, absoluteLeads);
        QFETCH(bool, relativeLeads);
        QFETCH(bool, checkOfTheLink);
        QFETCH(QStringList, added);
        LinkSetup s;
        QVERIFY(s.local.isReady());
        const QString linked = s.folder("linked");
        const QString path = linked + "/known.txt";
        QVERIFY(s.addExternalFile(1, path, "known contents", 1));
        QVERIFY(writeFile(linked + "/fresh.txt", "fresh"));
        const QString storedPath = absoluteLeads ? path : s.folder("gone") + "/known.txt";
        const QString storedRelative = relativeLeads ? toDatabaseRelativePath(path) : QStringLiteral("nowhere/known.txt");
        QVERIFY(s.local.db->query("UPDATE file_paths SET path=?, rel_path=? WHERE path_id=1;", false,
                                  {storedPath, storedRelative})
                    .lastError()
                    .type()
                == QSqlError::NoError);
        s.node(1)->addAutoLink(linked);
        QVERIFY(s.settle());
        if (checkOfTheLink)
            s.view->checkForNewFilesInLinkedFolder({1});
        else
            s.view->folderFromLinkModified(linked, {1}, false);
        QVERIFY(s.settle());
        QStringList paths;
        for (const Request& r : qAsConst(s.requests))
            paths << r.paths;
        QStringList expected;
        for (const QString& name : qAsConst(added))
            expected << linked + "/" + name;
        paths.sort();
        QCOMPARE(paths, expected);
        const QSqlQuery row = s.local.db->query("SELECT path, rel_path FROM file_paths WHERE path_id=1;");
        if (absoluteLeads || relativeLeads) {
            QCOMPARE(row.value(0).toString(), path);
            QCOMPARE(row.value(1).toString(), toDatabaseRelativePath(path));
        } else {
            QCOMPARE(row.value(0).toString(), storedPath);
            QCOMPARE(row.value(1).toString(), storedRelative);
        }
    }

    // A folder reached through a link in a parent folder (or another spelling of it) is the
    // same folder: the check compares it with the node's stored paths as itself, finds the new
    // file alone, looks none of the known files up one by one and repairs nothing. Files of
    // the same names in another folder are not taken for its files.
    void folderReachedThroughALinkIsItself_data()
    {
        QTest::addColumn<QString>("nodeFolder"); // how the node's link spells the folder
        QTest::addColumn<QString>("storedFolder"); // how the stored paths spell it
        QTest::addColumn<int>("lookedUp");
        QTest::newRow("node's folder through a linked parent") << "link/linked" << "real/linked" << 0;
        QTest::newRow("stored paths through a linked parent") << "real/linked" << "link/linked" << 0;
        QTest::newRow("stored paths with a doubled slash") << "real/linked" << "real//linked" << 0;
        QTest::newRow("both through the link") << "link/linked" << "link/linked" << 0;
        QTest::newRow("stored paths in another folder of the same names") << "link/linked" << "other/linked" << 3;
    }
    void folderReachedThroughALinkIsItself()
    {
        QFETCH(QString, nodeFolder);
        QFETCH(QString, storedFolder);
        QFETCH(int, lookedUp);
        LinkSetup s;
        QVERIFY(s.local.isReady());
        const QString real = s.folder("real/linked");
        const QString other = s.folder("other/linked");
        QVERIFY(QFile::link(QFileInfo(real).absolutePath(), QDir(s.folders.path()).filePath("link")));
        for (id file = 1; file <= 3; ++file)
            QVERIFY(writeFile(QStringLiteral("%1/known%2.txt").arg(other).arg(file), "elsewhere"));
        const QString folder = s.folders.path() + "/" + nodeFolder;
        const QString stored = s.folders.path() + "/" + storedFolder;
        for (id file = 1; file <= 3; ++file)
            QVERIFY(s.addExternalFile(file, QStringLiteral("%1/known%2.txt").arg(real).arg(file),
                                      QByteArray("known ") + QByteArray::number(int(file)), 1));
        QVERIFY(s.local.exec(QStringLiteral("UPDATE file_paths SET path='%1/known' || path_id || '.txt', "
                                            "rel_path='%2/known' || path_id || '.txt';")
                                 .arg(stored, toDatabaseRelativePath(stored))));
        QVERIFY(writeFile(real + "/fresh.txt", "fresh"));
        const auto storedRows = [&s] {
            QStringList rows;
            QSqlQuery q = s.local.db->query("SELECT path_id, path, rel_path FROM file_paths ORDER BY path_id;");
            for (bool more = q.isValid(); more; more = q.next())
                rows << q.value(0).toString() + " " + q.value(1).toString() + " " + q.value(2).toString();
            return rows;
        };
        const QStringList before = storedRows();
        QCOMPARE(before.size(), 3);

        LinkedFolderScanner scanner(s.local.db);
        QueuedSignalSpy ready(&scanner, &LinkedFolderScanner::resultsReady);
        scanner.prepare();
        LinkedFolderScanner::Request request;
        request.nodes.append({7, folder, QStringLiteral("SELECT file_id FROM file_tag WHERE tag_id=1;")});
        request.stopAtUnlocatable = true; // a known file that were not found would end the check
        scanner.enqueue(request);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 10000);
        const QList<LinkedFolderScanner::Result> results = scanner.takeResults();
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().ticket, quint64(7));
        QCOMPARE(results.first().found, QStringList{folder + "/fresh.txt"});
        QCOMPARE(results.first().lookedUp, lookedUp);
        QCOMPARE(storedRows(), before);
    }

    // Checks that are stopped (the database changes) hand on nothing; later ones run.
    void stoppedChecksAddNothing()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        const QString folder = s.folder("pics");
        QVERIFY(writeFile(folder + "/one.txt", "one"));
        s.node(1)->addAutoLink(folder);
        s.view->folderFromLinkModified(folder, {1}, false);
        s.view->stopFolderChecks();
        QVERIFY(!s.view->folderChecksRunning());
        QVERIFY(s.settle());
        QVERIFY(s.requests.isEmpty());
        s.view->folderFromLinkModified(folder, {1}, false);
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 1);
        QCOMPARE(s.requests.first().paths, QStringList{folder + "/one.txt"});
    }

    // The database file and its journal files never count as new files of a linked folder.
    void theDatabaseItselfIsNeverAdded()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        const QString databaseFolder = QFileInfo(s.local.path).absolutePath();
        QVERIFY(writeFile(databaseFolder + "/other.txt", "other"));
        s.node(1)->addAutoLink(databaseFolder);
        s.view->folderFromLinkModified(databaseFolder, {1}, false);
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 1);
        QCOMPARE(s.requests.first().paths, QStringList{databaseFolder + "/other.txt"});
    }

    // Checks never change the user's choice for ordinary adds: the request itself says that
    // its files are links, also when the check ends early.
    void checksLeaveTheLinkChoiceAlone()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        const QString folder = s.folder("pics");
        QVERIFY(writeFile(folder + "/one.txt", "one"));
        s.node(1)->addAutoLink(folder);
        s.view->checkForNewFilesInLinkedFolder({999, 1}); // ends at the node that is not there
        QVERIFY(s.settle());
        QVERIFY(s.requests.isEmpty());
        QCOMPARE(QSettings().value("MainWindow/linkToFiles").toBool(), false);
        s.view->checkForNewFilesInLinkedFolder({1});
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 1);
        QVERIFY(s.requests.first().linkFiles);
        QVERIFY(s.requests.first().background);
        QCOMPARE(QSettings().value("MainWindow/linkToFiles").toBool(), false);
    }

    // The worker links the files of such a request while the user's choice is to copy them
    // into the database, and gives them the node's tags.
    void workerLinksTheFilesOfALinkedFolder()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        FileAddWorker worker;
        QSettings().setValue("MainWindow/linkToFiles", false);
        QSettings().setValue("PreferencesDialog/createNodes", false);
        s.addThrough(worker);
        const QString folder = s.folder("pics");
        QVERIFY(writeFile(folder + "/photo.txt", "photo bytes"));
        s.node(1)->addAutoLink(folder);
        s.view->checkForNewFilesInLinkedFolder({1});
        QVERIFY(s.settle());
        QCOMPARE(s.local.count("SELECT count(*) FROM files WHERE internal=0;"), 1);
        QCOMPARE(s.local.count("SELECT count(*) FROM files WHERE internal=1;"), 0);
        QCOMPARE(s.local.count("SELECT count(*) FROM file_tag WHERE tag_id=1;"), 1);
        QCOMPARE(QSettings().value("MainWindow/linkToFiles").toBool(), false);
        // Known now by its path: a second check adds nothing.
        s.view->checkForNewFilesInLinkedFolder({1});
        QVERIFY(s.settle());
        QCOMPARE(s.local.count("SELECT count(*) FROM files;"), 1);
    }

    // The real watcher and the real worker: a file put into a folder linked from two nodes
    // ends up in the database once, with the tags of both nodes.
    void newFileReachesBothNodes()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        FileAddWorker worker;
        QSettings().setValue("PreferencesDialog/createNodes", false);
        s.addThrough(worker);
        const QString folder = s.folder("shared");
        s.node(1)->addAutoLink(folder);
        s.node(2)->addAutoLink(folder);
        QVERIFY(writeFile(folder + "/arrived.txt", "arrived"));
        QTRY_COMPARE_WITH_TIMEOUT(s.local.count("SELECT count(*) FROM file_tag;"), 2, 10000);
        QCOMPARE(s.local.count("SELECT count(*) FROM files;"), 1);
        QCOMPARE(s.local.count("SELECT count(*) FROM files WHERE internal=0;"), 1);
    }

    // Files found while an earlier check's add of them has not ended (not stored yet, so the
    // node does not show them) are not handed over again; another node linked to the folder
    // gets them all the same, and once their add has ended without storing them, a check
    // hands them over again.
    void filesOnTheirWayAreNotHandedOverAgain()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        s.links.endsAtOnce = false;
        const QString folder = s.folder("incoming");
        QStringList paths;
        for (int i = 1; i <= 4; ++i) {
            paths << QDir(folder).filePath(QStringLiteral("copied%1.txt").arg(i));
            QVERIFY(writeFile(paths.last(), QByteArray("copied ") + QByteArray::number(i)));
        }
        const auto sorted = [](QStringList l) {
            l.sort();
            return l;
        };
        s.node(1)->addAutoLink(folder);
        s.view->checkForNewFilesInLinkedFolder({1});
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 1);
        QCOMPARE(sorted(s.requests.at(0).paths), paths);
        // Both kinds of check, while the add runs.
        s.view->checkForNewFilesInLinkedFolder({1});
        QVERIFY(s.settle());
        s.view->folderFromLinkModified(folder, {1});
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 1);
        // A file that arrives meanwhile goes alone.
        paths << QDir(folder).filePath("copied5.txt");
        QVERIFY(writeFile(paths.last(), "copied 5"));
        s.view->folderFromLinkModified(folder, {1});
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 2);
        QCOMPARE(s.requests.at(1).paths, QStringList{paths.last()});
        // The other node of the folder.
        s.node(2)->addAutoLink(folder);
        s.view->checkForNewFilesInLinkedFolder({2});
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 3);
        QCOMPARE(sorted(s.requests.at(2).paths), paths);
        QCOMPARE(s.requests.at(2).tags, idList{2});
        // The adds for node 1 ended without storing the files.
        s.links.inFlight->release(1, s.requests.at(0).paths + s.requests.at(1).paths);
        s.view->checkForNewFilesInLinkedFolder({1});
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 4);
        QCOMPARE(sorted(s.requests.at(3).paths), paths);
        QCOMPARE(s.requests.at(3).tags, idList{1});
    }

    // A linked file that is in the database already is handed to the worker again for
    // another node: it is that stored file (by its path, or another name of the same file),
    // not a duplicate of it, so nothing is asked and nothing added; the stored file gets the
    // node's tags. A copy of it elsewhere is still a duplicate.
    void aStoredFileIsNotItsOwnDuplicate_data()
    {
        QTest::addColumn<QString>("again");
        QTest::addColumn<int>("contentMatches");
        QTest::newRow("the same path") << "same" << 0;
        QTest::newRow("another name of the same file") << "hard link" << 0;
        QTest::newRow("a copy") << "copy" << 1;
    }
    void aStoredFileIsNotItsOwnDuplicate()
    {
        QFETCH(QString, again);
        QFETCH(int, contentMatches);
        LinkSetup s;
        QVERIFY(s.local.isReady());
        QSettings().setValue("PreferencesDialog/createNodes", false);
        FileAddWorker worker;
        freeHandedRecords(&worker);
        QSignalSpy asked(&worker, &FileAddWorker::duplicatesReady);
        const QString path = QDir(s.folder("incoming")).filePath("arrived.txt");
        QVERIFY(writeFile(path, "arrived bytes"));
        QString second = path;
        if (again == QLatin1String("hard link")) {
            second = QDir(s.folder("elsewhere")).filePath("other name.txt");
            QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(second).constData()), 0);
        } else if (again == QLatin1String("copy")) {
            second = QDir(s.folder("elsewhere")).filePath("copy.txt");
            QVERIFY(writeFile(second, "arrived bytes"));
        }
        AddTarget first = AddTarget::of(s.node(1));
        first.linkFiles = true;
        worker.addPathsToTarget({path}, s.indexOf(1), first, FileAddWorker::Visible);
        worker.addDuplicates(idList());
        AddTarget other = AddTarget::of(s.node(2));
        other.linkFiles = true;
        worker.addPathsToTarget({second}, s.indexOf(2), other, FileAddWorker::Visible);
        QCOMPARE(asked.size(), 2);
        const PresentableDuplicates told = asked.last().at(0).value<PresentableDuplicates>();
        QCOMPARE(told.contentMatches.size(), contentMatches);
        QVERIFY(told.nameMatches.isEmpty());
        worker.addDuplicates(idList());
        QCOMPARE(worker.getState(), int(FileAddWorker::Ready));
        QCOMPARE(s.local.count("SELECT count(*) FROM files;"), 1);
        QCOMPARE(s.local.count("SELECT count(*) FROM file_paths;"), 1);
        QCOMPARE(s.local.count("SELECT count(*) FROM file_tag WHERE tag_id IN (1, 2);"), 2);
    }

    // A request waits while the worker is busy and goes once it is ready.
    void additionsWaitForTheWorker()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        AdderState state = AdderState::Busy;
        s.links.state = [&] { return state; };
        const QString folder = s.folder("pics");
        QVERIFY(writeFile(folder + "/one.txt", "one"));
        s.node(1)->addAutoLink(folder);
        s.view->checkForNewFilesInLinkedFolder({1});
        QVERIFY(s.settle());
        QVERIFY(s.requests.isEmpty());
        QCOMPARE(s.view->pendingAdditions(), 1);
        state = AdderState::Ready;
        QTRY_COMPARE(s.requests.size(), 1);
        QCOMPARE(s.view->pendingAdditions(), 0);
    }

    // With "only when selected", a change serves the selected node; another linked node is
    // served once when it is selected.
    void changesWaitForTheNodeToBeSelected()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        QSettings().setValue("PreferencesDialog/autoLinkWhenSelected", true);
        const QString folder = s.folder("pics");
        // Written before the folder is watched: the call below stands for the watcher's.
        QVERIFY(writeFile(folder + "/one.txt", "one"));
        s.node(1)->addAutoLink(folder);
        s.view->setCurrentIndex(s.indexOf(2));
        QVERIFY(s.settle());
        s.view->folderFromLinkModified(folder, {1}, false);
        QVERIFY(s.settle());
        QVERIFY(s.requests.isEmpty());
        s.view->setCurrentIndex(s.indexOf(1));
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 1);
        QCOMPARE(s.requests.first().tags, idList{1});
        s.view->setCurrentIndex(s.indexOf(2));
        QVERIFY(s.settle());
        s.view->setCurrentIndex(s.indexOf(1));
        QVERIFY(s.settle());
        QCOMPARE(s.requests.size(), 1);
    }

    void linkCommandOfTheView()
    {
        LinkSetup s;
        QVERIFY(s.local.isReady());
        RecordingPrompter prompter;
        const QString databaseFolder = QFileInfo(s.local.path).absolutePath();
        const QString pics = s.folder("pics");
        QVERIFY(writeFile(pics + "/first.txt", "first"));
        QString chosen = databaseFolder;
        QString shownTitle;
        s.links.folder = [&](QWidget*, const QString& title, const QString&) {
            shownTitle = title;
            return chosen;
        };
        s.view->setCurrentIndex(s.indexOf(1));
        QVERIFY(s.settle());
        s.view->addAutoLink();
        QVERIFY(s.settle());
        QCOMPARE(shownTitle, QStringLiteral("Select Directoty"));
        QCOMPARE(prompter.count(), 1);
        QCOMPARE(prompter.all().first().title, QStringLiteral("Can't link to folder"));
        QCOMPARE(prompter.all().first().text, QStringLiteral("Folder contains current database."));
        QCOMPARE(s.linkRows(), 0);

        chosen = pics;
        s.view->addAutoLink();
        QVERIFY(s.settle());
        QCOMPARE(s.linkRows(), 1);
        QCOMPARE(QSettings().value("FileLocationDialog/lastDir").toString(), QFileInfo(pics).absolutePath());
        // The new link is checked at once.
        QCOMPARE(s.requests.size(), 1);
        QCOMPARE(s.requests.first().paths, QStringList{pics + "/first.txt"});

        QString shownPaths;
        s.links.paths = [&](const QString& absolute, const QString& relative) {
            shownPaths = absolute + "|" + relative;
        };
        s.view->viewAutoLinkPath();
        QCOMPARE(shownPaths, pics + "|" + toDatabaseRelativePath(pics));
    }
};

TOVIK_TEST_MAIN(TestAutoLink)
#include "tst_autolink.moc"
