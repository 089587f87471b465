#include "testmain.h"

#include <QCommonStyle>
#include <QMenu>
#include <QPainter>
#include <QStyleOption>
#include <QMimeData>
#include <QSemaphore>
#include <QThread>

#include "browsing/addtarget.h"
#include "browsing/dropdata.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "browsing/viewstyle.h"
#include "files/contentsmodel.h"
#include "browsingfixture.h"
#include "recordingexportoptions.h"
#include "recordingprompter.h"

// Drops on the browsing tree, its context menu and its node commands.
namespace {

// Stands in for the file-adding worker: records the calls of its slot "addFiles".
class WorkerDouble : public QObject
{
    Q_OBJECT
public:
    // Holds copies of the text and the target, because the slot gets them by reference and they
    // may be gone once the call has returned.
    struct Call {
        QString text;
        AddTarget target;
    };
    QList<Call> calls;
    // Starts without permits, so hold() blocks until a test calls release().
    QSemaphore gate;

public slots:
    // Appends on whichever thread runs the slot, without a lock. A test with a threaded worker
    // therefore reads the list after that thread has ended.
    void addFiles(const QString& text, const AddTarget& target) { calls.append({text, target}); }
    // Holds the worker's thread until the gate opens.
    void hold() { gate.acquire(); }
};

// A base style that records the rectangles of the drop indicators it is asked to draw.
class RecordingStyle : public QCommonStyle
{
public:
    // Mutable because drawPrimitive() is const and still has to note what it was asked to draw.
    mutable QList<QRect> drawn;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter*,
                       const QWidget*) const override
    {
        if (element == PE_IndicatorItemViewItemDrop)
            drawn << option->rect;
    }
};

// Makes the protected dropEvent() public, so a drop can be delivered without a real drag by the
// mouse.
class DropView : public TBtreeView
{
public:
    DropView(Database* db, QObject* worker) : TBtreeView(nullptr, db, worker) {}
    using TBtreeView::dropEvent;
};

// Writes the ids one after another, 8 bytes each with the high byte first and no count in front.
// The payload for tags differs: it begins with a 4-byte count.
QByteArray fileIds(const idList& ids)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    // The cast fixes the width in the stream at 8 bytes, whatever type id stands for.
    for (id i : ids)
        out << quint64(i);
    return data;
}

struct Tree {
    LocalBrowsingDatabase local;
    WorkerDouble worker;
    TBtreeModel* model = nullptr;
    DropView* view = nullptr;
    // A constructor can't fail a test by a return value, so the result of the seeding is kept here
    // and checked by the tests that build a Tree.
    bool ready = false;

    // Without an argument the view talks to the Tree's own worker, which lives in the test's
    // thread. A worker passed in stays the caller's and may outlive the Tree.
    explicit Tree(QObject* workerObject = nullptr)
    {
        // Tags 1 fruit, 2 apples; nodes 1 fruit > 2 apples; files 1 and 2.
        ready = local.isReady() && local.addTag(1, "fruit") && local.addTag(2, "apples") && local.addNodeRow(1, 1)
            && local.addNodeRow(2, 2) && local.addLink(0, 1) && local.addLink(1, 2) && local.addFile(1)
            && local.addFile(2);
        model = new TBtreeModel(nullptr, nullptr);
        view = new DropView(local.db, workerObject ? workerObject : &worker);
        view->setModel(model);
        model->reload();
        view->expandAll();
        view->resize(300, 500);
        // Shown so that the rows are laid out and visualRect() gives real places to drop on.
        view->show();
    }
    ~Tree()
    {
        delete view;
        delete model;
    }
    QModelIndex all() { return model->index(0, 0); }
    QModelIndex fruit() { return model->index(5, 0, all()); }
    QModelIndex apples() { return model->index(0, 0, fruit()); }
    QPoint centre(const QModelIndex& index) { return view->visualRect(index).center(); }
    // A point close to the lower left corner. The view is 500 pixels high to leave room below its
    // few rows; dropMatrix() checks that no row lies there.
    QPoint emptyArea() { return QPoint(5, view->viewport()->height() - 5); }
    bool drop(QMimeData* data, const QPoint& at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Calls the handler directly, without the enter and move events that come before a real
        // drop. Posted calls are then delivered by processEvents(), so the caller can look at the
        // worker at once.
        QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, modifiers);
        view->dropEvent(&event);
        QCoreApplication::processEvents();
        return event.isAccepted();
    }
    int count(const QString& statement) { return local.count(statement); }
};

} // namespace

class TestTreeDrops : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        NodeSorterManager::destroyInstance();
        TBtreeModel::currentIndex = QPersistentModelIndex();
    }
    // Runs after a failed test too, so an alphabetical tree can't change the sorting under the
    // tests that follow.
    void cleanup()
    {
        NodeSorterManager::destroyInstance();
        NodeSorterManager::setSortingType(SettingsKeys::Manual);
    }

    void dropIndicatorIsALine()
    {
        RecordingStyle* base = new RecordingStyle;
        ViewStyle style(base);
        QWidget widget;
        QPixmap canvas(10, 10);
        QPainter painter(&canvas);
        QStyleOption option;
        option.rect = QRect(0, 10, 100, 20); // rows 10 to 29
        // The property on the widget tells the style at which edge of the target row the line
        // belongs.
        widget.setProperty("is_above", true);
        style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, &widget);
        widget.setProperty("is_above", false);
        style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, &widget);
        // Without a widget the rectangle stays as it is.
        style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, nullptr);
        QCOMPARE(base->drawn.size(), 3);
        // The line above lies at the rectangle's top, 10, and the line below at 10 + 20 = 30, one
        // past its last row 29. Height 0 turns the rectangle into a line.
        QCOMPARE(base->drawn.at(0).top(), 10);
        QCOMPARE(base->drawn.at(0).height(), 0);
        QCOMPARE(base->drawn.at(1).top(), 30);
        QCOMPARE(base->drawn.at(1).height(), 0);
        QCOMPARE(base->drawn.at(2), option.rect);
    }

    void payloadReaders_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<idList>("tags");
        QTest::addColumn<idList>("files");
        // The payload is 20 bytes: a 4-byte count of 2, then 5 and 6 with 8 bytes each. Read as
        // file ids, the count and the upper half of the 5 make 0x200000000, the lower half of the
        // 5 and the upper half of the 6 make 0x500000000, and 4 bytes remain.
        const QByteArray two = writeTagIdList({5, 6});
        // The same bytes read as file ids: whole 8-byte ids from the start, the rest dropped.
        QTest::newRow("two ids") << two << idList{5, 6} << idList{0x200000000, 0x500000000};
        // The count promises far more ids than follow. The reader stops where the data ends and
        // keeps the one whole id, 9.
        QTest::newRow("count beyond the data") << QByteArray::fromHex("7fffffff0000000000000009") << idList{9}
                                               << idList{0x7fffffff00000000};
        // The first 14 bytes hold the count, the whole id 5 and two bytes of the next id, which is
        // dropped and not padded.
        QTest::newRow("cut inside an id") << two.left(14) << idList{5} << idList{0x200000000};
        // The count is read as a signed number, here -1, so no id is taken although one follows.
        QTest::newRow("negative count") << QByteArray::fromHex("ffffffff0000000000000009") << idList{}
                                        << idList{0xffffffff00000000};
        QTest::newRow("empty") << QByteArray() << idList{} << idList{};
    }
    void payloadReaders()
    {
        QFETCH(QByteArray, data);
        QFETCH(idList, tags);
        QFETCH(idList, files);
        QCOMPARE(readTagIdList(data), tags);
        QCOMPARE(readIdList(data), files);
    }

    void dropMatrix_data()
    {
        QTest::addColumn<int>("sorting");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("workerNode");  // -1: no call; 0: a call without node
        QTest::addColumn<int>("newNodes");
        QTest::addColumn<int>("newLinks");     // file-tag rows
        struct Row {
            const char* format;
            const char* target;
            bool accepted;
            int workerNode, newNodes, newLinks;
        };
        // Links to files go to the worker, with a node or with a null target. Ids of known files
        // need a node, whose tag they get: 2 files times 1 tag make 2 rows. Tag ids make a new
        // node. The fixed nodes refuse all three formats.
        const Row rows[] = {
            {"text/uri-list", "node", true, 1, 0, 0},
            {"text/uri-list", "All files", true, 0, 0, 0},
            {"text/uri-list", "fixed node", false, -1, 0, 0},
            {"text/uri-list", "empty area", true, 0, 0, 0},
            {"tovik/fileID-list", "node", true, -1, 0, 2},
            {"tovik/fileID-list", "All files", false, -1, 0, 0},
            {"tovik/fileID-list", "fixed node", false, -1, 0, 0},
            {"tovik/fileID-list", "empty area", false, -1, 0, 0},
            {"tovik/tagIDs", "node", true, -1, 1, 0},
            {"tovik/tagIDs", "All files", true, -1, 1, 0},
            {"tovik/tagIDs", "fixed node", false, -1, 0, 0},
            {"tovik/tagIDs", "empty area", true, -1, 1, 0},
        };
        // The twelve rows run under both sortings with the same expectations, which gives 24
        // cases: sorting may decide where a node lands, but not whether the drop counts.
        for (int sorting : {int(SettingsKeys::Manual), int(SettingsKeys::Alphabetical)})
            for (const Row& r : rows)
                QTest::addRow("%s on %s, %s", r.format, r.target, sorting == SettingsKeys::Manual ? "manual" : "alphabetical")
                    << sorting << r.format << r.target << r.accepted << r.workerNode << r.newNodes << r.newLinks;
    }
    void dropMatrix()
    {
        QFETCH(int, sorting);
        QFETCH(QString, format);
        QFETCH(QString, target);
        QFETCH(bool, accepted);
        QFETCH(int, workerNode);
        QFETCH(int, newNodes);
        QFETCH(int, newLinks);
        // Has to come before the Tree, so that the model is built and loaded under the sorting
        // being tested.
        NodeSorterManager::setSortingType(SettingsKeys::NodeSortingType(sorting));
        Tree t;
        QVERIFY(t.ready);
        QMimeData data;
        if (format == QLatin1String("text/uri-list"))
            data.setData(format, "file:///tmp/a.txt\r\n");
        else if (format == QLatin1String("tovik/fileID-list"))
            data.setData(format, fileIds({1, 2}));
        else
            data.setData(format, writeTagIdList({2}));
        // The empty area is the starting value; the other three targets replace it.
        QPoint at = t.emptyArea();
        if (target == QLatin1String("node"))
            at = t.centre(t.fruit());
        else if (target == QLatin1String("All files"))
            at = t.centre(t.all());
        else if (target == QLatin1String("fixed node"))
            at = t.centre(t.model->index(0, 0, t.all()));
        // Makes sure that the empty-area cases really test empty space. If the rows reached down
        // to this point, they would silently test a drop on a node.
        QVERIFY(!t.view->indexAt(at).isValid() || target != QLatin1String("empty area"));
        // The seeded tree has nodes already, so the check below uses the difference.
        const int nodesBefore = t.count("SELECT COUNT(*) FROM tb_nodes;");

        QCOMPARE(t.drop(&data, at), accepted);
        QCOMPARE(t.worker.calls.size(), workerNode < 0 ? 0 : 1);
        if (workerNode >= 0) {
            const AddTarget& got = t.worker.calls.first().target;
            // A drop on All files or the empty area still calls the worker, but with a null
            // target: node id 0 and no required tags.
            QCOMPARE(got.isNull, workerNode == 0);
            QCOMPARE(got.nodeId, id(workerNode));
            QCOMPARE(got.requiredTags, workerNode ? idList{1} : idList{});
            // The text arrives unchanged, with its line ending, so splitting it is left to the
            // receiver.
            QCOMPARE(t.worker.calls.first().text, QStringLiteral("file:///tmp/a.txt\r\n"));
        }
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;") - nodesBefore, newNodes);
        // The seeded files have no tags, so this count needs no starting value to subtract. Tag 1
        // belongs to fruit, the node dropped on.
        QCOMPARE(t.count("SELECT COUNT(*) FROM file_tag WHERE tag_id=1;"), newLinks);
    }

    void reloadWhileAnAddWaits()
    {
        // The worker lives in a thread of its own, held busy, so that the add waits in its queue
        // while the tree is rebuilt and the dropped-on node deleted.
        QThread thread;
        WorkerDouble worker;
        // From here on, queued calls to the worker run in its thread and wait there while that
        // thread is busy.
        worker.moveToThread(&thread);
        thread.start();
        // Posted before the drop, and calls queued for one thread run in order, so the add can't
        // start until the gate opens.
        QMetaObject::invokeMethod(&worker, "hold", Qt::QueuedConnection);
        {
            // Lives in a block of its own: view, model and database are gone before the gate
            // opens, and the add has to do without them.
            Tree t(&worker);
            QVERIFY(t.ready);
            QMimeData data;
            data.setData("text/uri-list", "file:///tmp/b.txt\r\n");
            QVERIFY(t.drop(&data, t.centre(t.apples())));
            t.model->reload();
            t.view->expandAll();
            QVERIFY(t.local.exec("DELETE FROM tb_nodes;"));
            // Loads the tree again after its rows were deleted, so the node dropped on is in
            // neither the database nor the model.
            t.model->reload();
        }
        worker.gate.release();
        // Returns once the worker's thread has run every call queued before it.
        QVERIFY(QMetaObject::invokeMethod(&worker, [] {}, Qt::BlockingQueuedConnection));
        // The thread has to end before the worker is read from this thread and before both objects
        // are destroyed.
        thread.quit();
        thread.wait();
        QCOMPARE(worker.calls.size(), 1);
        // Node id and tags were copied at the time of the drop: node 2 with the tags of its whole
        // path, fruit and apples, although the node itself no longer exists.
        QCOMPARE(worker.calls.first().target.nodeId, id(2));
        QCOMPARE(worker.calls.first().target.requiredTags, (idList{1, 2}));
    }

    void tagsWithAltGoAbove()
    {
        Tree t;
        QVERIFY(t.ready);
        QVERIFY(t.local.addTag(3, "food"));
        QMimeData data;
        data.setData("tovik/tagIDs", writeTagIdList({3, 2}));
        // The setting is on for this one drop and removed right after it, so the second drop below
        // runs without it.
        QSettings().setValue("PreferencesDialog/nodeCreationOptions", true);
        QVERIFY(t.drop(&data, t.centre(t.fruit()), Qt::AltModifier));
        QSettings().remove("PreferencesDialog/nodeCreationOptions");
        // Only the first tag, as a node between fruit and All files.
        const QModelIndex food = t.model->index(5, 0, t.all());
        QCOMPARE(food.data().toString(), QStringLiteral("food"));
        QCOMPARE(t.model->index(0, 0, food).data().toString(), QStringLiteral("fruit"));
        QVERIFY(t.view->isExpanded(food));
        // Two seeded nodes plus one: the second id in the payload, tag 2, made no node.
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), 3);
        // A payload without ids makes nothing.
        QMimeData empty;
        empty.setData("tovik/tagIDs", writeTagIdList({}));
        QVERIFY(!t.drop(&empty, t.centre(food), Qt::AltModifier));
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), 3);
    }

    void nodeMenu()
    {
        Tree t;
        QVERIFY(t.ready);
        // setInverted() takes no index and works on the current node, so that node has to be
        // chosen first.
        t.view->setCurrentIndex(t.fruit());
        // The caller owns the menu it gets, hence the scoped pointer.
        QScopedPointer<QMenu> menu(t.view->buildContextMenu(t.fruit()));
        QCOMPARE(menu->title(), QStringLiteral("Tag Operations"));
        QStringList texts;
        // An action that opens a submenu is listed by the submenu's title, the others by their own
        // text.
        for (QAction* a : menu->actions())
            texts << (a->menu() ? a->menu()->title() : a->text());
        QCOMPARE(texts, (QStringList{"Tag Relationships Enabled", "Tag Requirement Inverted", "Auto Link To Folder",
                                     "Delete node", "Delete with subtree", "Export"}));
        // The positions used from here on follow the list just compared: 0 relationships, 1
        // inverted, 5 export. An entry added in between would shift them.
        QVERIFY(menu->actions().at(0)->isChecked());
        QVERIFY(!menu->actions().at(1)->isChecked());
        QVERIFY(menu->actions().at(5)->isEnabled());

        // Inverting stores the flag and shows it.
        menu->actions().at(1)->trigger();
        QVERIFY(t.view->isInverted(t.fruit()));
        QCOMPARE(t.fruit().data().toString(), QStringLiteral("- fruit"));
        menu->actions().at(0)->trigger();
        QVERIFY(!t.view->tagRelationshipsEnabled(t.fruit()));

        // A refused update leaves the node as it is shown and stored.
        QVERIFY(t.local.exec("CREATE TRIGGER refuse BEFORE UPDATE ON tb_nodes BEGIN SELECT RAISE(ABORT, 'no'); END;"));
        // Takes the place of real message boxes, so a report about the refused update can't hold
        // up the test.
        RecordingPrompter prompter;
        t.view->setInverted(false);
        // The trigger aborts the update, so the node in memory has to keep its old flag; otherwise
        // the tree would show something the database doesn't hold.
        QVERIFY(t.view->isInverted(t.fruit()));
        QCOMPARE(t.fruit().data().toString(), QStringLiteral("- fruit"));

        // All files offers only the export of a shell or a CSV file; fixed nodes have no menu.
        QScopedPointer<QMenu> allMenu(t.view->buildContextMenu(t.all()));
        QCOMPARE(allMenu->actions().size(), 1);
        QMenu* exports = allMenu->actions().first()->menu();
        QCOMPARE(exports->actions().size(), 2);
        QCOMPARE(exports->actions().at(0)->text(), QStringLiteral("Shell"));
        QCOMPARE(exports->actions().at(1)->text(), QStringLiteral("CSV File"));
        // A null pointer stands for "no menu", so callers have to test the result before showing
        // it.
        QVERIFY(!t.view->buildContextMenu(t.model->index(2, 0, t.all())));
    }

    void deleteKeyDeletesTheSelection()
    {
        NodeSorterManager::setSortingType(SettingsKeys::Alphabetical);
        Tree t;
        QVERIFY(t.ready);
        // Allows more than one selected node, which is the state in which the Delete key is tried
        // here.
        t.view->setManualOrder(false);
        RecordingPrompter prompter;
        // Selects apples without making it the current node, since deleting goes by the selection.
        t.view->selectionModel()->select(t.apples(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        t.view->setFocus();
        QTest::keyClick(t.view, Qt::Key_Delete);
        // Of the two seeded nodes fruit remains, and it has no child left in the model either.
        QCOMPARE(t.count("SELECT COUNT(*) FROM tb_nodes;"), 1);
        QCOMPARE(t.model->rowCount(t.fruit()), 0);
    }

    void exports_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("onAllFiles");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");    // file name in the request; empty: refused
        QTest::addColumn<bool>("optionsAsked");
        QTest::newRow("database of a node") << 0 << false << "out" << "out.tov" << true;
        QTest::newRow("shell of All files") << 1 << true << "out.tsh" << "out.tsh" << true;
        QTest::newRow("CSV, no options") << 2 << false << "out" << "out.csv" << false;
        // Endings are compared without regard to case, and a matching one is kept as typed:
        // neither a second ending nor lower case is applied.
        QTest::newRow("CSV, extension in capitals") << 2 << false << "out.CSV" << "out.CSV" << false;
        QTest::newRow("database, extension in capitals") << 0 << false << "OUT.TOV" << "OUT.TOV" << true;
        QTest::newRow("shell, extension in capitals") << 1 << false << "SHELL.TSH" << "SHELL.TSH" << true;
        // The shell's file is named as from the file views: a typed database ending gives way.
        QTest::newRow("shell, a database's ending") << 1 << false << "treeshell.tov" << "treeshell.tsh" << true;
        // The name of the database that is open. In the next row "browsing" first gets its ending
        // and is compared after that, so it is refused as well. The options have been asked by
        // then in both cases.
        QTest::newRow("the open database") << 0 << false << "browsing.tov" << "" << true;
        QTest::newRow("the open database, no extension") << 0 << false << "browsing" << "" << true;
    }
    void exports()
    {
        QFETCH(int, type);
        QFETCH(bool, onAllFiles);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, optionsAsked);
        Tree t;
        QVERIFY(t.ready);
        // Gives file 2 the tag fruit, so the export of the node holds file 2 alone while that of
        // All files holds 1 and 2.
        QVERIFY(t.local.rows().link(2, 1));
        RecordingExportOptions options;
        QList<FileExportRequest> started;
        QString filter;
        RecordingPrompter prompter;
        // Answers in place of the save dialog: notes the filter offered and returns the typed name
        // inside the database's own folder, where it can collide with the open database.
        prompter.saveAnswer = [&](const QString&, const QString&, const QString& f) {
            filter = f;
            return t.local.dir.filePath(typed);
        };
        connect(t.view, &TBtreeView::exportRequested, this, [&](const FileExportRequest& r) { started << r; });
        t.view->setCurrentIndex(onAllFiles ? t.all() : t.fruit());
        t.view->exportSelectedNode(FileExportRequest::ExportType(type));
        // The lambda refers to a local list, so the connection is cut before that list goes out of
        // scope.
        disconnect(t.view, &TBtreeView::exportRequested, this, nullptr);
        QCOMPARE(options.fileAsked, optionsAsked ? 1 : 0);
        QCOMPARE(filter, QStringList({"*.tov", "*.tsh", "*.csv"}).at(type));
        if (stored.isEmpty()) {
            QCOMPARE(started.size(), 0);
            QCOMPARE(prompter.count(), 1);
            QCOMPARE(prompter.all().first().title, QStringLiteral("Exporting"));
            QCOMPARE(prompter.all().first().text, QStringLiteral("Cannot export to currently open database!"));
            return;
        }
        QCOMPARE(started.size(), 1);
        const FileExportRequest& r = started.first();
        QCOMPARE(r.targetPath, t.local.dir.filePath(stored));
        // Node id 0 stands for All files, which has no row in the node table.
        QCOMPARE(r.nodeId, onAllFiles ? qint64(0) : qint64(1));
        idList files = r.fileIds;
        std::sort(files.begin(), files.end());
        QCOMPARE(files, onAllFiles ? (idList{1, 2}) : idList{2});
        QVERIFY(r.fileTags);
        QCOMPARE(int(r.type), type);
    }
};

TOVIK_TEST_MAIN(TestTreeDrops)
#include "tst_treedrops.moc"
