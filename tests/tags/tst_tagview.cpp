#include "testmain.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSortFilterProxyModel>

#include "adding/fileaddworker.h"
#include "database/databasemodificationmanager.h"
#include "browsing/tbtreemodel.h"
#include "files/contentsmodel.h"
#include "recordingexportoptions.h"
#include "modalprompter.h"
#include "recordingprompter.h"
#include "tags/tag.h"
#include "tags/tagdragdrop.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"
#include "tagsfixture.h"

using namespace tagtest;

namespace {

// Stands in for the file-adding worker: counts the "addFiles" calls.
class AddingWorker : public QObject
{
    Q_OBJECT
public:
    QList<QPair<QString, idList>> calls;
public slots:
    void addFiles(QString uriList, idList tags) { calls.append({uriList, tags}); }
};

// The tag view with its drop handlers in reach.
class View : public TagView
{
public:
    View(QObject* worker) : TagView(nullptr, nullptr, worker) {}
    using TagView::dragEnterEvent;
    using TagView::dragMoveEvent;
    using TagView::dropEvent;
    // The list's own check finds the next names free, as when another program stores the
    // name just after the check.
    int freeChecks = 0;
    bool isDuplicate(const QString& name) override
    {
        if (freeChecks > 0) {
            --freeChecks;
            return false;
        }
        return TagView::isDuplicate(name);
    }
};

QStringList menuTexts(QMenu* menu)
{
    QStringList result;
    for (QAction* action : menu->actions()) {
        QString text = action->text();
        if (action->menu()) {
            QStringList inner;
            for (QAction* sub : action->menu()->actions())
                inner << sub->text();
            text += QStringLiteral("[") + inner.join(QLatin1Char('|')) + QStringLiteral("]");
            if (!action->menu()->isEnabled())
                text += QStringLiteral("(disabled)");
        }
        result << text;
    }
    return result;
}

} // namespace

// The in-place editing table and the tag list: creating tags, keys, menus, drag and drop.
class TestTagView : public QObject
{
    Q_OBJECT

    // One tag list on a fresh shared database with the given tags.
    struct Setup {
        RecordingPrompter prompter;
        AddingWorker worker;
        LocalDatabase local;
        ServerDatabase* server = nullptr;
        TagModel* model = nullptr;
        QSortFilterProxyModel proxy;
        InteractionState interaction;
        View* view = nullptr;

        explicit Setup(const QStringList& tags, bool onServer = false)
        {
            if (onServer) {
                delete sharedDatabase;
                sharedDatabase = nullptr;
                server = new ServerDatabase;
                if (!server->ok())
                    return;
            }
            for (int i = 0; i < tags.size(); ++i)
                addTag(id(i + 1), tags.at(i));
            model = new TagModel(nullptr, sharedDatabase);
            proxy.setSourceModel(model);
            view = new View(&worker);
            view->setInteractionState(&interaction);
            view->setModel(&proxy);
            view->sortByColumn(0, Qt::AscendingOrder);
            view->resize(400, 300);
            view->show();
        }
        ~Setup()
        {
            delete view;
            delete model;
            delete server;
            QTCview::continuousCreationActive = false;
        }
        bool ok() const { return view != nullptr; }
        QStringList stored() const { return texts(QStringLiteral("SELECT tag_name FROM tags;")); }
        QModelIndex rowOf(const QString& name) const
        {
            const QModelIndexList found = proxy.match(proxy.index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly);
            return found.isEmpty() ? QModelIndex() : found.first();
        }
        void select(const QStringList& names)
        {
            view->selectionModel()->clearSelection();
            for (const QString& name : names)
                view->selectionModel()->select(rowOf(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        void addTagRow() { QVERIFY(QMetaObject::invokeMethod(view, "slotAddNewTag")); }
    };

private slots:

    void inPlaceCreation_data();
    void inPlaceCreation();
    void editSurvivesModelReset();
    void editModeIsTheProgramsFlag();
    void newRowOnDuplicateCreatesNothing();
    void nameStoredMeanwhileIsToldAsDuplicate();
    void refusedNameShowsTheStoredTags_data();
    void refusedNameShowsTheStoredTags();
    void newTagRefusedWhileDataIsUpdating();
    void renameToATakenName_data();
    void renameToATakenName();
    void creationFromShownFilesTagsSwitchesToAllTags();
    void keys_data();
    void keys();
    void contextMenu_data();
    void contextMenu();
    void shortMoveNeitherDragsNorSelects();
    void tagIdBytes();
    void dropOnTag();
    void namesStayInSight_data();
    void namesStayInSight();
    void readOnlyRefusesDrags();
    void exportRequests();
};

void TestTagView::inPlaceCreation_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<bool>("editMode");
    // Each step is typed into the open editor, then "\n" presses Return, "\e" Escape.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expectedStored");
    QTest::addColumn<int>("expectedRows");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<QString>("editorText"); // "-" when no editor is open at the end

    QTest::newRow("Enter on blanks") << QStringList{"a"} << false << QStringList{"   \n"} << QStringList{"a"} << 1 << 0
                                     << "-";
    QTest::newRow("A when a exists") << QStringList{"a"} << false << QStringList{"A\n"} << QStringList{"a"} << 2 << 1
                                     << "A";
    QTest::newRow("a% when only ab exists") << QStringList{"ab"} << false << QStringList{"a%\n"}
                                            << QStringList{"a%", "ab"} << 2 << 0 << "-";
    QTest::newRow("a_ when only ab exists") << QStringList{"ab"} << false << QStringList{"a_\n"}
                                            << QStringList{"a_", "ab"} << 2 << 0 << "-";
    QTest::newRow("Escape after a usable name") << QStringList{"a"} << false << QStringList{"new\e"}
                                                << QStringList{"a", "new"} << 2 << 0 << "-";
    QTest::newRow("Escape after a duplicate") << QStringList{"a"} << false << QStringList{"a\e"} << QStringList{"a"} << 1
                                              << 0 << "-";
    QTest::newRow("continuous creation of three rows")
        << QStringList{"a"} << true << QStringList{"x\n", "y\n", "z\n"} << QStringList{"a", "x", "y", "z"} << 5 << 0 << "";
    QTest::newRow("continuous creation ended by Escape")
        << QStringList{"a"} << true << QStringList{"x\n", "y\n", "\e"} << QStringList{"a", "x", "y"} << 3 << 0 << "-";
}

void TestTagView::inPlaceCreation()
{
    QFETCH(QStringList, existing);
    QFETCH(bool, editMode);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expectedStored);
    QFETCH(int, expectedRows);
    QFETCH(int, warnings);
    QFETCH(QString, editorText);
    Setup s(existing);
    QVERIFY(s.ok());
    // Boxes behave as the real ones: they take the focus and run their own event loop.
    ModalPrompter prompter;
    QVERIFY(QTest::qWaitForWindowActive(s.view));
    s.view->setEditMode(editMode);
    s.addTagRow();
    for (QString step : steps) {
        QVERIFY(s.view->openEditor());
        const bool enter = step.endsWith('\n');
        step.chop(1);
        QTest::keyClicks(s.view->openEditor(), step);
        QTest::keyClick(s.view->openEditor(), enter ? Qt::Key_Return : Qt::Key_Escape);
    }
    QCOMPARE(s.stored(), expectedStored);
    QCOMPARE(s.model->rowCount(), expectedRows);
    // A warning shows once control is back in the event loop; the box taking the focus ends
    // no edit.
    QTRY_COMPARE(prompter.count(), warnings);
    QCoreApplication::processEvents();
    QCOMPARE(prompter.count(), warnings);
    QCOMPARE(s.stored(), expectedStored);
    QCOMPARE(s.model->rowCount(), expectedRows);
    if (warnings)
        QCOMPARE(prompter.all().first().title, QStringLiteral("Tag already exists"));
    if (editorText == "-") {
        QVERIFY(!s.view->openEditor());
        QVERIFY(!QTCview::continuousCreationActive);
    } else {
        QVERIFY(s.view->openEditor());
        QCOMPARE(s.view->editorText(), editorText);
        if (warnings) {
            // A refused name stays for correction; losing the focus then ends nothing.
            s.view->setFocus();
            QCOMPARE(s.stored(), expectedStored);
            QCOMPARE(s.model->rowCount(), expectedRows);
        } else {
            // The next blank row of a run: leaving it removes it.
            QVERIFY(QTCview::continuousCreationActive);
            s.view->setFocus();
            QCOMPARE(s.model->rowCount(), expectedRows - 1);
            QVERIFY(!QTCview::continuousCreationActive);
        }
    }
}

void TestTagView::editSurvivesModelReset()
{
    Setup s({"a", "b"});
    QVERIFY(s.ok());
    QVERIFY(QTest::qWaitForWindowActive(s.view));
    s.addTagRow();
    QVERIFY(s.view->openEditor());
    QTest::keyClicks(s.view->openEditor(), "typed");
    // The list moves between All Tags and a group tab: the model is reset under the edit.
    s.view->slotCurrentGroupChanged(0);
    QCOMPARE(s.stored(), (QStringList{"a", "b"}));
    QCOMPARE(s.model->rowCount(), 2);
    QTRY_VERIFY(!s.view->openEditor());
    QVERIFY(!s.view->editedIndex().isValid());
    // The list goes on working.
    s.addTagRow();
    QTest::keyClicks(s.view->openEditor(), "c");
    QTest::keyClick(s.view->openEditor(), Qt::Key_Return);
    QCOMPARE(s.stored(), (QStringList{"a", "b", "c"}));
}

// Another program stores the name between the list's check and the storing: the user is
// told as for any duplicate name, and nothing else changes.
void TestTagView::nameStoredMeanwhileIsToldAsDuplicate()
{
    Setup s({"a"});
    QVERIFY(s.ok());
    QVERIFY(QTest::qWaitForWindowActive(s.view));
    const auto storeElsewhere = [](const QString& name) {
        Database other(sharedDatabase->getDBSpecifier(), true);
        return !other.query("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);", {name}).lastError().isValid();
    };

    // A new tag.
    s.addTagRow();
    QVERIFY(s.view->openEditor());
    QTest::keyClicks(s.view->openEditor(), "holiday");
    QVERIFY(storeElsewhere("Holiday"));
    s.view->freeChecks = 1;
    QTest::keyClick(s.view->openEditor(), Qt::Key_Return);
    QTRY_COMPARE(s.prompter.count(), 1);
    QCOMPARE(s.prompter.all().at(0).title, QStringLiteral("Tag already exists"));
    QCOMPARE(s.prompter.all().at(0).text, QStringLiteral("There is already a tag with this name."));
    QStringList stored = s.stored();
    stored.sort();
    QCOMPARE(stored, (QStringList{"Holiday", "a"}));

    // A rename: the tag keeps its name.
    QVERIFY(storeElsewhere("Trips"));
    QSignalSpy taken(s.model, &TagModel::nameTaken);
    const QModelIndex a = s.model->index(s.model->indexesOfTags({1}).first().row(), 0);
    QVERIFY(!s.model->setData(a, "TRIPS"));
    QCOMPARE(taken.count(), 1);
    QCOMPARE(s.model->data(a).toString(), QString("a"));
    stored = s.stored();
    stored.sort();
    QCOMPARE(stored, (QStringList{"Holiday", "Trips", "a"}));
}

// Another user stores the same name in another letter case at the same moment (after
// the list's own check): the name is refused, and the list then shows the tags as they are
// stored, the other user's tag among them and no unnamed row.
void TestTagView::refusedNameShowsTheStoredTags_data()
{
    QTest::addColumn<bool>("onServer");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("theirs");
    const QString oe(QChar(0xf6));
    const QString bigOe(QChar(0xd6));
    QTest::newRow("local, ASCII first letter") << false << "v" + oe + "gel" << "V" + oe + "gel";
    QTest::newRow("local, other first letter") << false << oe + "l" << bigOe + "l";
    QTest::newRow("server, ASCII first letter") << true << "v" + oe + "gel" << "V" + oe + "gel";
    QTest::newRow("server, other first letter") << true << oe + "l" << bigOe + "l";
}

void TestTagView::refusedNameShowsTheStoredTags()
{
    QFETCH(bool, onServer);
    QFETCH(QString, typed);
    QFETCH(QString, theirs);
    Setup s({"a"}, onServer);
    if (onServer)
        TOVIK_REQUIRE_PG(s.server->server);
    QVERIFY(s.ok());
    // Tags stored with their own ids leave the server's id sequence behind them.
    if (onServer)
        QVERIFY(run("SELECT setval('tags_tag_id_seq', 100);"));
    DatabaseModificationManager::instance()->updateModificationData(); // as opening the database does
    QVERIFY(QTest::qWaitForWindowActive(s.view));

    s.addTagRow();
    QVERIFY(s.view->openEditor());
    s.view->openEditor()->setProperty("text", typed);
    {
        Database other(sharedDatabase->getDBSpecifier(), true);
        QVERIFY(!other.query("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);", {theirs}).lastError().isValid());
    }
    // Both users' checks ran before either tag was stored: the list's own check and the
    // check for other users' changes find nothing.
    s.view->freeChecks = 1;
    DatabaseModificationManager::instance()->takeLatestAsSeen();
    QTest::keyClick(s.view->openEditor(), Qt::Key_Return);
    QTRY_COMPARE(s.prompter.count(), 1);
    QCOMPARE(s.prompter.all().at(0).text, QStringLiteral("There is already a tag with this name."));
    QStringList expected{"a", theirs};
    expected.sort();
    QStringList stored = s.stored();
    stored.sort();
    QCOMPARE(stored, expected);
    // Escape ends whatever is left of the edit; the list shows the stored tags.
    if (QWidget* editor = s.view->openEditor())
        QTest::keyClick(editor, Qt::Key_Escape);
    const auto shown = [&s] {
        QStringList names;
        for (int row = 0; row < s.model->rowCount(); ++row)
            names << s.model->index(row, 0).data().toString();
        names.sort();
        return names;
    };
    QTRY_COMPARE(shown(), expected);
    QCoreApplication::processEvents();
    QCOMPARE(shown(), expected);
}

// The check for another user's change comes before the edit: a new tag whose naming is
// refused with "Local data is updating." is not stored, and the list shows what is stored.
void TestTagView::newTagRefusedWhileDataIsUpdating()
{
    const bool onServer = true;
    Setup s({"a"}, onServer);
    TOVIK_REQUIRE_PG(s.server->server);
    QVERIFY(s.ok());
    // Tags stored with their own ids leave the server's id sequence behind them.
    if (onServer)
        QVERIFY(run("SELECT setval('tags_tag_id_seq', 100);"));
    DatabaseModificationManager::instance()->updateModificationData(); // as opening the database does
    QVERIFY(QTest::qWaitForWindowActive(s.view));
    {
        Database other(sharedDatabase->getDBSpecifier(), true);
        QVERIFY(!other.query("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);", {QString("theirs")})
                     .lastError()
                     .isValid());
    }
    s.addTagRow();
    QVERIFY(s.view->openEditor());
    QTest::keyClicks(s.view->openEditor(), "mine");
    QTest::keyClick(s.view->openEditor(), Qt::Key_Return);
    QTRY_VERIFY(s.prompter.count() >= 1);
    QCOMPARE(s.prompter.all().at(0).text, QStringLiteral("Local data is updating."));
    QCoreApplication::processEvents();
    QCOMPARE(s.stored(), (QStringList{"a", "theirs"}));
    if (QWidget* editor = s.view->openEditor())
        QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(s.stored(), (QStringList{"a", "theirs"}));
    for (const RecordingPrompter::Shown& shown : s.prompter.all())
        QVERIFY2(shown.text != QStringLiteral("There is already a tag with this name."), qPrintable(shown.text));
}

namespace {
// Keeps the warnings logged while it lives (and lets them through).
class WarningLog
{
public:
    WarningLog() { previous = qInstallMessageHandler(&WarningLog::record); }
    ~WarningLog() { qInstallMessageHandler(previous); }
    static QStringList& lines()
    {
        static QStringList kept;
        return kept;
    }

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (type == QtWarningMsg)
            lines() << text;
        if (previous)
            previous(type, context, text);
    }
    static inline QtMessageHandler previous = nullptr;
};

// The name editor that the list opened (it has the keyboard focus).
QLineEdit* focusedEditor(QWidget* view)
{
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    return editor && view->isAncestorOf(editor) ? editor : nullptr;
}
} // namespace

void TestTagView::renameToATakenName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QStringList>("stored"); // sorted

    QTest::newRow("another tag's name") << "alpha" << true << QStringList{"alpha", "beta"};
    QTest::newRow("another tag's name in other case") << "ALPHA" << true << QStringList{"alpha", "beta"};
    QTest::newRow("own name in other case") << "Beta" << false << QStringList{"Beta", "alpha"};
    QTest::newRow("a new name") << "gamma" << false << QStringList{"alpha", "gamma"};
}

// F2 on a tag, a name typed, Enter: a name that another tag has is refused with one warning
// that shows once the editor is closed (the real box runs its own event loop); nothing is
// sent to the database, and the list goes on working.
void TestTagView::renameToATakenName()
{
    QFETCH(QString, typed);
    QFETCH(bool, warned);
    QFETCH(QStringList, stored);
    Setup s({"alpha", "beta"});
    QVERIFY(s.ok());
    ModalPrompter prompter;
    WarningLog::lines().clear();
    WarningLog log;
    QVERIFY(QTest::qWaitForWindowActive(s.view));
    const auto sortedNames = [&s] {
        QStringList names = s.stored();
        names.sort();
        return names;
    };

    const QPersistentModelIndex edited = s.rowOf("beta");
    s.view->setCurrentIndex(edited);
    QTest::keyClick(s.view, Qt::Key_F2);
    QLineEdit* editor = nullptr;
    QTRY_VERIFY((editor = focusedEditor(s.view)));
    QCOMPARE(editor->text(), QStringLiteral("beta"));
    editor->selectAll();
    QTest::keyClicks(editor, typed);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!s.view->indexWidget(edited));
    QTRY_COMPARE(prompter.count(), warned ? 1 : 0);
    QCoreApplication::processEvents();
    QCOMPARE(prompter.count(), warned ? 1 : 0);
    if (warned) {
        QCOMPARE(prompter.all().first().title, QStringLiteral("Tag already exists"));
        QCOMPARE(prompter.all().first().text, QStringLiteral("There is already a tag with this name."));
    }
    QCOMPARE(sortedNames(), stored);
    QCOMPARE(s.model->rowCount(), 2);
    // No statement failed: a taken name never reaches the database.
    QCOMPARE(WarningLog::lines().filter("constraint", Qt::CaseInsensitive), QStringList());

    // The list can rename again.
    const QString current = s.model->tagAt(s.model->indexesOfTags({2}).first())->data(Tag::Name).toString();
    s.view->setFocus();
    s.view->setCurrentIndex(s.rowOf(current));
    QTest::keyClick(s.view, Qt::Key_F2);
    QTRY_VERIFY((editor = focusedEditor(s.view)));
    editor->selectAll();
    QTest::keyClicks(editor, "delta");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(sortedNames(), (QStringList{"alpha", "delta"}));
    QCOMPARE(prompter.count(), warned ? 1 : 0);
}

void TestTagView::newRowOnDuplicateCreatesNothing()
{
    Setup s({"a"});
    QVERIFY(s.ok());
    QVERIFY(QTest::qWaitForWindowActive(s.view));
    s.addTagRow();
    QTest::keyClicks(s.view->openEditor(), "A");
    s.addTagRow();
    QTRY_COMPARE(s.prompter.count(), 1);
    QCOMPARE(s.model->rowCount(), 2);
    QCOMPARE(s.view->editorText(), QStringLiteral("A"));
    // With the editor emptied, no warning, and the blank row gives way to the new one.
    s.view->openEditor()->setProperty("text", QString());
    s.addTagRow();
    QCOMPARE(s.prompter.count(), 1);
    QCOMPARE(s.model->rowCount(), 2);
    QVERIFY(s.view->openEditor());
}

void TestTagView::creationFromShownFilesTagsSwitchesToAllTags()
{
    Setup s({"a", "b"});
    QVERIFY(s.ok());
    QVERIFY(QTest::qWaitForWindowActive(s.view));
    s.view->showDTags();
    QCOMPARE(s.model->rowCount(), 0);
    QSignalSpy allTags(s.view, &TagView::needToShowAllTagsTab);
    s.addTagRow();
    QCOMPARE(allTags.count(), 1);
    QVERIFY(!s.view->isDTagsMode());
    QCOMPARE(s.model->rowCount(), 3);
    QVERIFY(s.view->openEditor());
    QCOMPARE(s.view->currentIndex().row(), s.view->editedIndex().row());
    // The first loss of focus after the switch neither stores nor removes anything.
    QTest::keyClicks(s.view->openEditor(), "c");
    s.view->setFocus();
    QCOMPARE(s.model->rowCount(), 3);
    QCOMPARE(s.stored(), (QStringList{"a", "b"}));
    QCOMPARE(s.view->contentsKindAtCreation(), 0);
    QVERIFY(s.view->openEditor());
    s.view->openEditor()->setFocus();
    QTest::keyClick(s.view->openEditor(), Qt::Key_Return);
    QCOMPARE(s.stored(), (QStringList{"a", "b", "c"}));
}

void TestTagView::keys_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("editMode");
    QTest::addColumn<int>("shows");
    QTest::addColumn<idList>("allOf");
    QTest::addColumn<idList>("anyOf");
    QTest::addColumn<idList>("opened");
    // Tags: a 1, b 2, c 3.
    QTest::newRow("Tab, nothing selected") << QStringList{} << int(Qt::Key_Tab) << 0 << false << 1 << idList{} << idList{} << idList{};
    QTest::newRow("Tab, one") << QStringList{"b"} << int(Qt::Key_Tab) << 0 << false << 1 << idList{2} << idList{} << idList{2};
    QTest::newRow("Tab, two") << QStringList{"c", "a"} << int(Qt::Key_Tab) << 0 << false << 1 << idList{3, 1} << idList{} << idList{3, 1};
    QTest::newRow("Tab in edit mode") << QStringList{"b"} << int(Qt::Key_Tab) << 0 << true << 0 << idList{} << idList{} << idList{};
    QTest::newRow("Ctrl+=, one") << QStringList{"b"} << int(Qt::Key_Equal) << int(Qt::ControlModifier) << false << 0 << idList{} << idList{} << idList{};
    QTest::newRow("Ctrl+=, two") << QStringList{"a", "c"} << int(Qt::Key_Equal) << int(Qt::ControlModifier) << false << 1 << idList{} << idList{1, 3} << idList{};
    QTest::newRow("Ctrl+Shift+=, two") << QStringList{"a", "c"} << int(Qt::Key_Equal) << int(Qt::ControlModifier | Qt::ShiftModifier) << false << 0 << idList{} << idList{} << idList{};
    QTest::newRow("Return, one") << QStringList{"b"} << int(Qt::Key_Return) << 0 << false << 0 << idList{} << idList{} << idList{};
}

void TestTagView::keys()
{
    QFETCH(QStringList, selected);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, editMode);
    QFETCH(int, shows);
    QFETCH(idList, allOf);
    QFETCH(idList, anyOf);
    QFETCH(idList, opened);
    Setup s({"a", "b", "c"});
    QVERIFY(s.ok());
    s.view->setEditMode(editMode);
    QCOMPARE(QSettings().value("MainWindow/editModeActivated").toBool(), editMode);
    s.select(selected);
    TBtreeModel::currentNodeShown = true;
    QSignalSpy shown(s.view, &TagView::showContents);
    QSignalSpy requirements(s.view, &TagView::currentTagRequirements);
    QSignalSpy activated(s.view, &QAbstractItemView::activated);
    QTest::keyClick(s.view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(shown.count(), shows);
    QCOMPARE(activated.count(), 0);
    // Files shown by tags are no longer the open node's.
    QCOMPARE(TBtreeModel::currentNodeShown, shows == 0);
    if (shows) {
        QCOMPARE(shown.first().at(0).value<idList>(), allOf);
        QCOMPARE(shown.first().at(1).value<idList>(), anyOf);
        QCOMPARE(requirements.first().at(0).value<listPair>(), listPair(allOf, {}));
        QCOMPARE(requirements.first().at(1).value<listPair>(), listPair(anyOf, {}));
    }
    QCOMPARE(s.model->openedTags(), opened);
}

void TestTagView::contextMenu_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<idList>("opened");
    QTest::addColumn<bool>("onRow");
    QTest::addColumn<bool>("onServer");
    QTest::addColumn<QStringList>("expected");
    const QString exportOne = "Export[Database|Shell|CSV File]";
    const QString exportMany = "Export[Tags|Database|Shell|CSV File]";
    QTest::newRow("empty area") << QStringList{"a"} << idList{} << false << false << QStringList{"Add Tag"};
    QTest::newRow("nothing selected") << QStringList{} << idList{} << true << false << QStringList{"Add Tag"};
    QTest::newRow("one tag") << QStringList{"a"} << idList{} << true << false
                             << QStringList{"Add Tag", "Assign Tag Groups", "Rename", "Delete Tag"};
    QTest::newRow("one opened tag") << QStringList{"a"} << idList{1} << true << false
                                    << QStringList{"Add Tag", "Assign Tag Groups", "Rename", "Delete Tag", exportOne};
    QTest::newRow("two, the opened ones") << QStringList{"a", "b"} << idList{1, 2} << true << false
                                          << QStringList{"Add Tag", "Assign Tag Groups", exportMany, "Delete Tags"};
    QTest::newRow("two, opened in the other order") << QStringList{"b", "a"} << idList{1, 2} << true << false
                                                    << QStringList{"Add Tag", "Assign Tag Groups", "Export Tags", "Delete Tags"};
    QTest::newRow("server, one opened tag")
        << QStringList{"a"} << idList{1} << true << true
        << QStringList{"Add Tag", "Assign Tag Groups", "Rename", "Delete Tag", exportOne + "(disabled)"};
    QTest::newRow("server, two opened") << QStringList{"a", "b"} << idList{1, 2} << true << true
                                        << QStringList{"Add Tag", "Assign Tag Groups", exportMany + "(disabled)", "Delete Tags"};
}

void TestTagView::contextMenu()
{
    QFETCH(QStringList, selected);
    QFETCH(idList, opened);
    QFETCH(bool, onRow);
    QFETCH(bool, onServer);
    QFETCH(QStringList, expected);
    Setup s({"a", "b", "c"}, onServer);
    if (onServer)
        TOVIK_REQUIRE_PG(s.server->server);
    QVERIFY(s.ok());
    s.select(selected);
    s.model->setOpenedTags(opened);
    const QPoint pos = onRow ? s.view->visualRect(s.rowOf("a")).center() : QPoint(10, s.view->viewport()->height() - 5);
    QMenu* menu = s.view->buildContextMenu(pos);
    QVERIFY(menu);
    QCOMPARE(menuTexts(menu), expected);
    delete menu;

    // A read-only database offers no menu, only the notice.
    sharedDatabase->readOnly = true;
    QVERIFY(!s.view->buildContextMenu(pos));
    sharedDatabase->readOnly = false;
}

void TestTagView::shortMoveNeitherDragsNorSelects()
{
    Setup s({"a", "b"});
    QVERIFY(s.ok());
    QVERIFY(QTest::qWaitForWindowActive(s.view));
    const QRect a = s.view->visualRect(s.rowOf("a"));
    const QPoint press(a.center().x(), a.bottom() - 1);
    const QPoint move = press + QPoint(0, 3); // into row b, closer than the drag distance
    QVERIFY(s.view->indexAt(move).row() != s.view->indexAt(press).row());
    QVERIFY((move - press).manhattanLength() < QApplication::startDragDistance());
    QTest::mousePress(s.view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
    QMouseEvent held(QEvent::MouseMove, move, s.view->viewport()->mapToGlobal(move), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(s.view->viewport(), &held);
    QTest::mouseRelease(s.view->viewport(), Qt::LeftButton, Qt::NoModifier, press);
    QCOMPARE(s.view->selectedTagIds(), idList{1});
}

void TestTagView::tagIdBytes()
{
    QCOMPARE(encodeTagIds({5, 7}), QByteArray::fromHex("00000002" "0000000000000005" "0000000000000007"));
    QCOMPARE(decodeTagIds(encodeTagIds({5, 7})), (idList{5, 7}));
    // Short data: nothing (a cut-short payload is not partly taken).
    QCOMPARE(decodeTagIds(QByteArray::fromHex("00000003" "0000000000000005" "00000000")), idList{});
    QCOMPARE(decodeTagIds(QByteArray()), idList{});
    QCOMPARE(decodeFileIds(QByteArray::fromHex("0000000000000009" "000000000000000a")), (idList{9, 10}));
}

void TestTagView::dropOnTag()
{
    Setup s({"a", "b"});
    QVERIFY(s.ok());
    QVERIFY(addFile(1) && addFile(2) && link(2, 1));
    QByteArray files;
    {
        QDataStream out(&files, QIODevice::WriteOnly);
        out << quint64(1) << quint64(2) << quint64(99);
    }
    QMimeData data;
    data.setData("tovik/fileID-list", files);
    data.setData("text/uri-list", "file:///tmp/x.txt\r\n");

    QDragEnterEvent enter(s.view->visualRect(s.rowOf("a")).center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    s.view->dragEnterEvent(&enter);
    QVERIFY(enter.isAccepted());

    QDropEvent drop(s.view->visualRect(s.rowOf("a")).center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    s.view->dropEvent(&drop);
    QVERIFY(drop.isAccepted());
    // Known files get the tag (the existing link stays), the unknown id is refused.
    QCOMPARE(texts("SELECT file_id || '-' || tag_id FROM file_tag;"), (QStringList{"1-1", "2-1"}));
    QTRY_COMPARE(s.worker.calls.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(s.worker.calls.size(), 1);
    QCOMPARE(s.worker.calls.first().first, QStringLiteral("file:///tmp/x.txt\r\n"));
    QCOMPARE(s.worker.calls.first().second, idList{1});

    // The adding worker has the slot that the drop invokes by name.
    QVERIFY(FileAddWorker::staticMetaObject.indexOfSlot(
                QMetaObject::normalizedSignature("addFiles(QString,idList)").constData()) >= 0);

    // Below the last row nothing happens.
    QDropEvent outside(QPoint(10, s.view->viewport()->height() - 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    s.view->dropEvent(&outside);
    QVERIFY(!outside.isAccepted());
    QCoreApplication::processEvents();
    QCOMPARE(s.worker.calls.size(), 1);

    // Tags are not dropped on tags.
    QMimeData tags;
    tags.setData("tovik/tagIDs", encodeTagIds({2}));
    QDragEnterEvent tagEnter(s.view->visualRect(s.rowOf("a")).center(), Qt::CopyAction, &tags, Qt::LeftButton, Qt::NoModifier);
    s.view->dragEnterEvent(&tagEnter);
    QVERIFY(!tagEnter.isAccepted());

    // A drop whose change cannot start (the connection is inside a transaction already)
    // links nothing and says so.
    QMimeData one;
    one.setData("tovik/fileID-list", QByteArray::fromHex("0000000000000001"));
    s.prompter.clear();
    QVERIFY(sharedDatabase->beginTransaction());
    QDropEvent refused(s.view->visualRect(s.rowOf("b")).center(), Qt::CopyAction, &one, Qt::LeftButton, Qt::NoModifier);
    s.view->dropEvent(&refused);
    QVERIFY(sharedDatabase->rollback());
    QCOMPARE(texts("SELECT file_id || '-' || tag_id FROM file_tag;"), (QStringList{"1-1", "2-1"}));
    QCOMPARE(s.prompter.count(), 1);
    QCOMPARE(s.prompter.all().first().title, QString("Error linking tags"));
}

void TestTagView::namesStayInSight_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("files dragged over a tag's description") << "drag";
    QTest::newRow("folders dropped on a tag, the add making tags") << "add";
}

// In a narrow tag dock the list never scrolls sideways away from the names: not under a
// drag of files over another column, not after an add that made tags.
void TestTagView::namesStayInSight()
{
    QFETCH(QString, action);
    Setup s({"a", "b", "c"});
    QVERIFY(s.ok());
    s.view->horizontalHeader()->setDefaultSectionSize(100);
    for (int column = 0; column < s.proxy.columnCount(); ++column)
        s.view->setColumnWidth(column, 100);
    s.view->resize(160, 300);
    QVERIFY(QTest::qWaitForWindowExposed(s.view));
    QScrollBar* sideways = s.view->horizontalScrollBar();
    QVERIFY(sideways->maximum() > 0);
    QCOMPARE(sideways->value(), 0);
    const QModelIndex description = s.rowOf("b").sibling(s.rowOf("b").row(), 1);
    const QRect cell = s.view->visualRect(description);
    // The description's cell is partly in sight.
    QVERIFY(cell.left() < s.view->viewport()->width() && cell.right() > s.view->viewport()->width());
    const QPoint over(s.view->viewport()->width() - 10, cell.center().y());

    QMimeData data;
    data.setData("text/uri-list", "file:///tmp/holiday/\r\n");
    QDragEnterEvent enter(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    s.view->dragEnterEvent(&enter);
    QVERIFY(enter.isAccepted());
    QDragMoveEvent move(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    s.view->dragMoveEvent(&move);
    QVERIFY(move.isAccepted());
    QCOMPARE(s.view->currentIndex().row(), description.row());
    if (action == "add") {
        QDropEvent drop(over, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        s.view->dropEvent(&drop);
        QVERIFY(drop.isAccepted());
        QTRY_COMPARE(s.worker.calls.size(), 1);
        // The add made tags named after the folders; the window reloads the tags.
        QVERIFY(addTag(10, "holiday") && addTag(11, "a folder with a long name"));
        s.model->populateTags();
        s.view->resort();
        QCoreApplication::processEvents();
        QCOMPARE(s.model->rowCount(), 5);
    }
    QCOMPARE(sideways->value(), 0);
    const QRect name = s.view->visualRect(s.rowOf("b"));
    QCOMPARE(name.left(), 0);
}

void TestTagView::readOnlyRefusesDrags()
{
    Setup s({"a"});
    QVERIFY(s.ok());
    sharedDatabase->readOnly = true;
    QMimeData data;
    data.setData("text/uri-list", "file:///tmp/x.txt\r\n");
    QDragEnterEvent enter(s.view->visualRect(s.rowOf("a")).center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    s.view->dragEnterEvent(&enter);
    QVERIFY(!enter.isAccepted());
    sharedDatabase->readOnly = false;
}

void TestTagView::exportRequests()
{
    Setup s({"a", "b"});
    QVERIFY(s.ok());
    QVERIFY(addFile(1) && addFile(2) && link(1, 1) && link(2, 1) && link(2, 2));
    RecordingExportOptions options;
    QList<FileExportRequest> started;
    connect(s.view, &TagView::exportRequested, this, [&](const FileExportRequest& r) { started << r; });
    // A folder of the test's own: whether a file is there decides whether a question is asked.
    QTemporaryDir out;
    QString target = out.filePath("out");
    RecordingPrompter prompter;
    prompter.saveAnswer = [&](const QString&, const QString&, const QString&) { return target; };

    // CSV with no opened tags: no file ids.
    s.view->exportCSV();
    QCOMPARE(started.size(), 1);
    QCOMPARE(started.last().targetPath, out.filePath("out.csv"));
    QVERIFY(started.last().fileIds.isEmpty());
    QCOMPARE(started.last().type, FileExportRequest::CsvFile);

    s.model->setOpenedTags({1});
    s.view->exportShell();
    QCOMPARE(started.last().targetPath, out.filePath("out.tsh"));
    QCOMPARE(started.last().tagIds, idList{1});
    idList files = started.last().fileIds;
    std::sort(files.begin(), files.end());
    QCOMPARE(files, (idList{1, 2}));
    QCOMPARE(started.last().type, FileExportRequest::ShellDatabase);

    s.select({"b", "a"});
    target = out.filePath("tags.tov");
    s.view->exportTags();
    QCOMPARE(started.last().targetPath, out.filePath("tags.tov"));
    QCOMPARE(started.last().tagIds, (idList{2, 1}));
    QVERIFY(started.last().fileIds.isEmpty());
    QCOMPARE(options.tagAsked, 1);

    // A cancelled target or options dialog starts nothing; the open database is refused.
    target.clear();
    s.view->exportDatabase();
    target = out.filePath("out");
    options.accept = false;
    s.view->exportDatabase();
    s.view->exportTags();
    options.accept = true;
    target = sharedDatabase->getDBSpecifier().path();
    s.view->exportDatabase();
    QCOMPARE(prompter.all().value(0).text, QStringLiteral("Cannot export to currently open database!"));
    QCOMPARE(started.size(), 3);
}

// The tag view's edit mode is the one flag that the file views read for in-place editing.
void TestTagView::editModeIsTheProgramsFlag()
{
    Setup s({"a"});
    QVERIFY(s.ok());
    QSignalSpy changes(&s.interaction, &InteractionState::editModeChanged);
    s.view->setEditMode(true);
    QVERIFY(s.interaction.editModeActive());
    QVERIFY(s.view->editTriggers() & QAbstractItemView::DoubleClicked);
    QCOMPARE(QSettings().value("MainWindow/editModeActivated").toBool(), true);
    s.view->setEditMode(false);
    QVERIFY(!s.interaction.editModeActive());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);

    // The view follows a change made elsewhere (the window's edit-mode action).
    s.interaction.setEditModeActive(true);
    QVERIFY(s.view->editTriggers() & QAbstractItemView::DoubleClicked);
    s.interaction.setEditModeActive(false);
    QVERIFY(!(s.view->editTriggers() & QAbstractItemView::DoubleClicked));
}

TOVIK_TEST_MAIN(TestTagView)
#include "tst_tagview.moc"
