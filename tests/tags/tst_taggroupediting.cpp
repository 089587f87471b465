/*
 * Tests how tag groups are made, renamed, removed, given tabs and assigned to tags, on
 * TagGroupModel alone and through the form, the grouping dialog and the tag view. A test opens its
 * own LocalDatabase or ServerDatabase first, fills it with helpers such as addGroups, and then
 * builds models and widgets on sharedDatabase. It acts by calls, keys or clicks and compares what
 * the widgets show with what is read back from the tables. Settings and the continuous creation
 * flag outlive a test, so cleanup() resets them. The server tests call updateModificationData()
 * after their own set-up writes, because an edit is refused when the data has changed since that
 * call.
 */
#include "testmain.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableWidget>
#include <functional>
#include <memory>

#include "database/databasemodificationmanager.h"
#include "modalprompter.h"
#include "recordingprompter.h"
#include "tags/taggroupbar.h"
#include "tags/taggroupform.h"
#include "tags/taggroupingdialog.h"
#include "tags/taggroupmodel.h"
#include "tags/taggroupview.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"
#include "taggroupsfixture.h"

using namespace tagtest;

namespace {

// Runs the action once the next modal dialog is up (for dialogs that run with exec()).
void whenModalShows(std::function<void(QWidget*)> action)
{
    // Must be armed before the call that runs exec(), since that call blocks; the timer then fires
    // inside the dialog's own event loop. While no modal is up it posts itself again. The action
    // is copied into the timer, but whatever it captures by reference has to live until the dialog
    // closes.
    QTimer::singleShot(0, [action] {
        if (QWidget* modal = QApplication::activeModalWidget())
            action(modal);
        else
            whenModalShows(action);
    });
}

} // namespace

// Editing tag groups (model, in-place table, dialog) and assigning tags to groups.
class TestTagGroupEditing : public QObject
{
    Q_OBJECT

    RecordingPrompter quiet;

private slots:
    // QtTest runs this after each test function and after each data row, also when the row failed.
    void cleanup()
    {
        // The form stores its geometry in the settings, so a later test would otherwise open with
        // the size an earlier one left.
        QSettings().clear();
        // The flag is shared by the whole process; a row that ends with continuous creation on
        // must not hand it to the next row.
        QTCview::continuousCreationActive = false;
    }

    void modelUnderTester();
    // QtTest pairs a slot with the one of the same name plus _data: the data slot runs first and
    // the test then runs once per row. A QFETCH must use the name and the type of its column
    // exactly.
    void renamesKeepNamesDistinct_data();
    void renamesKeepNamesDistinct();
    void namesCompareWithoutCaseForEveryLetter_data();
    void namesCompareWithoutCaseForEveryLetter();
    void editingAStoredNameWarnsOfAnother_data();
    void editingAStoredNameWarnsOfAnother();
    void newGroupsInPlace_data();
    void newGroupsInPlace();
    void typingWithContinuousCreationMakesGroups_data();
    void typingWithContinuousCreationMakesGroups();
    void continuousCreationShowsItsPressedState();
    void removingGroups_data();
    void removingGroups();
    void formTabsAndClosing();
    void groupingOpensWithStoredStates_data();
    void groupingOpensWithStoredStates();
    void groupingWritesOnlyChangedBoxes_data();
    void groupingWritesOnlyChangedBoxes();
    void groupingBoxesByClicks_data();
    void groupingBoxesByClicks();
    void groupingEditsGroupsInPlace();
    void tagViewAssignsGroups();
    void closingTheFormKeepsTheNextEditOnAServer();
    void unchangedGroupsAreNoChangeForOthers_data();
    void unchangedGroupsAreNoChangeForOthers();
    void groupWritesRaiseNoServerError();
};

// Takes one model through reserving, naming, ticking and removing while the tester checks its
// signals and indexes. The steps build on one another: the row numbers further down count on group
// 3 standing at row 0.
void TestTagGroupEditing::modelUnderTester()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addGroups({"a", "b"}));
    TagGroupModel model(nullptr, sharedDatabase);
    // Declared after the model so that it is destroyed first. In QtTest mode an inconsistency it
    // finds is reported as a failure of this test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Group"));
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Tab"));
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
    QVERIFY(model.flags(model.index(0, 1)) & Qt::ItemIsUserCheckable);

    // A reserved row is row 0 and unstored until its first name.
    QVERIFY(model.insertRow(5, QModelIndex()));
    // Position 5 lies past the two existing rows, yet the insert succeeds: the model chooses the
    // place itself.
    QCOMPARE(model.rowCount(), 3);
    // The id is handed out when the row is reserved, before the group is stored: groups 1 and 2
    // exist, so this one is 3.
    QCOMPARE(model.groupAt(0), id(3));
    QVERIFY(!model.index(0, 0).data().isValid());
    // Still two stored groups, although the model already shows three rows.
    QCOMPARE(number("SELECT COUNT(*) FROM tag_groups;"), 2);
    // The first name stores the group. Double quotes are taken out of it, so say "hi" is kept as
    // say hi.
    QVERIFY(model.setData(model.index(0, 0), QStringLiteral("say \"hi\"")));
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("say hi"));
    QCOMPARE(groupNames(), (QStringList{"a", "b", "say hi"}));

    // Row 0 is group 3 and row 2 is group 2, so ticking both gives the stored order {3, 2};
    // unticking row 0 then leaves {2}.
    QVERIFY(model.setData(model.index(0, 1), Qt::Checked, Qt::CheckStateRole));
    QVERIFY(model.setData(model.index(2, 1), Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(TagGroupBar::storedOrder(sharedDatabase), (QList<qint64>{3, 2}));
    QCOMPARE(model.index(0, 1).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(model.setData(model.index(0, 1), Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(TagGroupBar::storedOrder(sharedDatabase), QList<qint64>{2});

    // Removing group 2 also has to take its id out of the stored tab order, which becomes empty.
    QVERIFY(model.removeRow(2, QModelIndex()));
    QCOMPARE(groupNames(), (QStringList{"a", "say hi"}));
    QVERIFY(TagGroupBar::storedOrder(sharedDatabase).isEmpty());
    // Two rows are left, so row 5 does not exist and the call has to report false.
    QVERIFY(!model.removeRows(5, 1, QModelIndex()));
    // After an update the count must still agree with the two stored names, with no reserved row
    // left over.
    model.updateModel();
    QCOMPARE(model.rowCount(), 2);
}

void TestTagGroupEditing::renamesKeepNamesDistinct_data()
{
    QTest::addColumn<QString>("newName");
    // Here "taken" means that setData() accepted the name, not that another group has it, which is
    // what TagGroupModel::nameTaken() answers.
    QTest::addColumn<bool>("taken");
    // The expected names are in sorted order, not in order of id: once a is renamed to c_, b comes
    // first.
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("another group's name") << "B" << false << QStringList{"a", "b"};
    // A group does not stand in its own way: changing just the case of its name is accepted and
    // stored.
    QTest::newRow("own name in other case") << "A" << true << QStringList{"A", "b"};
    QTest::newRow("blank") << "  " << false << QStringList{"a", "b"};
    QTest::newRow("new name") << "c_" << true << QStringList{"b", "c_"};
}

// Renames group 1, which is "a", through setData() without a view, so the return value shows
// directly whether the model accepted the name.
void TestTagGroupEditing::renamesKeepNamesDistinct()
{
    QFETCH(QString, newName);
    QFETCH(bool, taken);
    QFETCH(QStringList, stored);
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addGroups({"a", "b"}));
    TagGroupModel model(nullptr, sharedDatabase);
    // The row is looked up from the id, because the order of the rows need not follow the ids.
    const int row = model.rowOfGroup(1);
    QCOMPARE(model.setData(model.index(row, 0), newName), taken);
    QCOMPARE(groupNames(), stored);
}

void TestTagGroupEditing::namesCompareWithoutCaseForEveryLetter_data()
{
    // The same checks run on both kinds of database, so that a name refused on one is refused on
    // the other too.
    QTest::addColumn<bool>("onServer");
    QTest::newRow("local") << false;
    QTest::newRow("server") << true;
}

// A group's name differs from another group's only in the case of a letter that is not an
// ASCII letter: it is taken all the same.
void TestTagGroupEditing::namesCompareWithoutCaseForEveryLetter()
{
    QFETCH(bool, onServer);
    // Both pointers stand outside the branches so that the database opened in one of them lives
    // until the test ends; everything below works on it through sharedDatabase.
    std::unique_ptr<LocalDatabase> local;
    std::unique_ptr<ServerDatabase> server;
    if (onServer) {
        server = std::make_unique<ServerDatabase>();
        TOVIK_REQUIRE_PG(server->server);
        QVERIFY(server->ok());
    } else {
        local = std::make_unique<LocalDatabase>();
        QVERIFY(local->ok());
    }
    // U+00F6 is a small o with diaeresis and U+00D6 its capital. Built from code points, the name
    // does not depend on the encoding of the source. A comparison that folds just A to Z would see
    // two different names here.
    const QString oil = QString(QChar(0xf6)) + "l";
    QVERIFY(addGroups({"a", oil}));
    DatabaseModificationManager::instance()->updateModificationData(); // as opening the database does
    TagGroupModel model(nullptr, sharedDatabase);
    // Tried once in capitals and once exactly as stored; group 1 has to keep the name "a" both
    // times.
    QVERIFY(!model.setData(model.index(model.rowOfGroup(1), 0), QString(QChar(0xd6)) + "L"));
    QVERIFY(!model.setData(model.index(model.rowOfGroup(1), 0), oil));
    QStringList expected{"a", oil};
    // Sorted so that the list can be compared directly with what groupNames() returns.
    expected.sort();
    QCOMPARE(groupNames(), expected);
    // Without an id the name is compared with the names of all groups. With id 2 that group itself
    // is left out, so its own name in other case is free. The last check adds a letter: the whole
    // name must match, not just its beginning.
    QVERIFY(TagGroupModel::nameTaken(sharedDatabase, QString(QChar(0xd6)) + "l"));
    QVERIFY(!TagGroupModel::nameTaken(sharedDatabase, QString(QChar(0xd6)) + "l", 2));
    QVERIFY(!TagGroupModel::nameTaken(sharedDatabase, QString(QChar(0xd6)) + "le"));
}

void TestTagGroupEditing::editingAStoredNameWarnsOfAnother_data()
{
    QTest::addColumn<QString>("typed");
    // A warning goes with a refused rename: in the rows with true the stored names stay as they
    // were, in the others they change.
    QTest::addColumn<bool>("warned");
    QTest::addColumn<QStringList>("stored");

    QTest::newRow("another group's name") << "b" << true << QStringList{"a", "b"};
    QTest::newRow("another group's name in other case") << "B" << true << QStringList{"a", "b"};
    QTest::newRow("own name in other case") << "A" << false << QStringList{"A", "b"};
    QTest::newRow("a new name") << "c" << false << QStringList{"b", "c"};
}

// A stored group renamed in place (double-click, a name, Enter): a name that another group
// has is refused with one warning once the editor is closed (the real box runs its own event
// loop), nothing changes, and the table can rename again.
void TestTagGroupEditing::editingAStoredNameWarnsOfAnother()
{
    QFETCH(QString, typed);
    QFETCH(bool, warned);
    QFETCH(QStringList, stored);
    LocalDatabase db;
    QVERIFY(db.ok());
    // Created before the form, so that it is in place when the form's first question or warning
    // comes.
    ModalPrompter prompter;
    QVERIFY(addGroups({"a", "b"}));
    TagGroupForm form(nullptr, sharedDatabase);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    TagGroupModel* model = form.model();
    // The lambda returns nothing, as QVERIFY and QTRY_VERIFY need: when they fail they run a plain
    // return, which leaves the lambda.
    const auto rename = [&](const QString& name) {
        // Asked for anew on each call, because a rename may move the group to another row.
        const QModelIndex index = model->index(model->rowOfGroup(1), 0);
        form.view()->setCurrentIndex(index);
        form.view()->edit(index);
        // Opening an editor gives it the focus, so the focus widget is the line edit to type into.
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(editor);
        // With the old name selected, the typed text replaces it instead of being added to it.
        editor->selectAll();
        QTest::keyClicks(editor, name);
        QTest::keyClick(editor, Qt::Key_Return);
        // Return is handled by the delegate through the event loop, so the editor is still there
        // right after the key. Waiting until the view has let go of it keeps the next rename from
        // meeting the old editor.
        QTRY_VERIFY(!form.view()->indexWidget(index));
    };
    rename(typed);
    // With a warning expected this waits for it. With none expected it passes at once, so events
    // are processed once more and the count is read again; that also shows a second warning for
    // the same name.
    QTRY_COMPARE(prompter.count(), warned ? 1 : 0);
    QCoreApplication::processEvents();
    QCOMPARE(prompter.count(), warned ? 1 : 0);
    if (warned) {
        QCOMPARE(prompter.all().first().title, QStringLiteral("Group already exists"));
        QCOMPARE(prompter.all().first().text, QStringLiteral("There is already a group with this name."));
    }
    QCOMPARE(groupNames(), stored);
    // A refused rename must not leave an extra row behind.
    QCOMPARE(model->rowCount(), 2);

    // Group 1 is renamed again whatever became of the first try: from a, A or c it becomes d, so
    // the stored names end as b and d in all rows. The number of warnings must not grow.
    rename("d");
    QTRY_COMPARE(groupNames(), (QStringList{"b", "d"}));
    QCOMPARE(prompter.count(), warned ? 1 : 0);
}

void TestTagGroupEditing::newGroupsInPlace_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<bool>("continuous");
    // Each step is typed into the open editor; "\n" presses Return, "\e" Escape.
    QTest::addColumn<QStringList>("steps");
    // Also gives the expected number of rows: the model shows the stored groups, plus one unstored
    // row where the editor stays open.
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("warned");
    QTest::addColumn<bool>("editorOpen");

    QTest::newRow("first group") << QStringList{} << false << QStringList{"Alpha\n"} << QStringList{"Alpha"} << false
                                 << false;
    QTest::newRow("Escape on the empty row") << QStringList{} << false << QStringList{"\e"} << QStringList{} << false
                                             << false;
    QTest::newRow("blank name") << QStringList{} << false << QStringList{"   \n"} << QStringList{} << false << false;
    // A refused name does not lose the row: the editor stays open so that another name can be
    // typed.
    QTest::newRow("name in other case") << QStringList{"Holiday"} << false << QStringList{"hOLIDAY\n"}
                                        << QStringList{"Holiday"} << true << true;
    // In an SQL LIKE pattern a_ would match ab and the new name would be refused. Both have to be
    // stored.
    QTest::newRow("underscore is no wildcard") << QStringList{"ab"} << false << QStringList{"a_\n"}
                                               << QStringList{"a_", "ab"} << false << false;
    // After x and y a third empty row is open; Escape drops it, so two groups and no editor
    // remain.
    QTest::newRow("continuous creation") << QStringList{} << true << QStringList{"x\n", "y\n", "\e"}
                                         << QStringList{"x", "y"} << false << false;
}

// Adds groups with the real buttons and editors, replaying the steps of the row, and then compares
// the tables, the warnings, the row count and the editor.
void TestTagGroupEditing::newGroupsInPlace()
{
    QFETCH(QStringList, existing);
    QFETCH(bool, continuous);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, stored);
    QFETCH(bool, warned);
    QFETCH(bool, editorOpen);
    LocalDatabase db;
    QVERIFY(db.ok());
    ModalPrompter prompter;
    QVERIFY(addGroups(existing));
    TagGroupForm form(nullptr, sharedDatabase);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Set before the add button is clicked, so that continuous creation already holds for the
    // first row.
    form.continuousButton()->setChecked(continuous);
    form.addButton()->click();
    for (QString step : steps) {
        // The editor is asked for again at each step, because with continuous creation Return
        // closes one editor and opens another; a kept pointer would be out of date.
        QVERIFY(form.view()->openEditor());
        // The last character of a step stands for the closing key and is cut off before typing:
        // "x\n" types x and presses Return, "\e" types nothing and presses Escape. A step
        // therefore needs at least that one character.
        const bool enter = step.endsWith('\n');
        step.chop(1);
        QTest::keyClicks(form.view()->openEditor(), step);
        QTest::keyClick(form.view()->openEditor(), enter ? Qt::Key_Return : Qt::Key_Escape);
    }
    QCOMPARE(groupNames(), stored);
    // A warning shows once control is back in the event loop; the box taking the focus ends
    // no edit.
    QTRY_COMPARE(prompter.count(), warned ? 1 : 0);
    QCoreApplication::processEvents();
    QCOMPARE(prompter.count(), warned ? 1 : 0);
    // For the name in other case this is 1 stored group plus 1 open row, so 2; for x and y it is 2
    // plus 0.
    QCOMPARE(form.model()->rowCount(), stored.size() + (editorOpen ? 1 : 0));
    if (warned) {
        QCOMPARE(prompter.all().first().title, QStringLiteral("Group already exists"));
        QCOMPARE(prompter.all().first().text, QStringLiteral("There is already a group with this name."));
    }
    QCOMPARE(form.view()->openEditor() != nullptr, editorOpen);
    // In an empty table the first group gets id 1, although the row was reserved before it had a
    // name.
    if (stored == QStringList{"Alpha"})
        QCOMPARE(texts("SELECT tag_group_id FROM tag_groups;"), QStringList{"1"});
}

void TestTagGroupEditing::typingWithContinuousCreationMakesGroups_data()
{
    QTest::addColumn<bool>("continuous");
    // Both rows start with a and b and with a current. Renaming a to new leaves b and new, while
    // creating keeps both and adds new and next.
    QTest::addColumn<QStringList>("stored");
    // Without "+++..", typing over the current group renames it, as ever.
    QTest::newRow("off: typing renames the current group") << false << QStringList{"b", "new"};
    QTest::newRow("on: typing makes new groups") << true << QStringList{"a", "b", "new", "next"};
}

// With "+++.." pressed and a group current, typing in the table makes a new group (the first
// key is its first letter) instead of renaming the current one; Enter opens the next row.
void TestTagGroupEditing::typingWithContinuousCreationMakesGroups()
{
    QFETCH(bool, continuous);
    QFETCH(QStringList, stored);
    LocalDatabase db;
    QVERIFY(db.ok());
    ModalPrompter prompter;
    QVERIFY(addGroups({"a", "b"}));
    TagGroupForm form(nullptr, sharedDatabase);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    TagGroupView* view = form.view();
    view->selectRow(form.model()->rowOfGroup(1));
    view->setFocus();
    // The keys below go to the view itself, so it has to hold the focus before typing starts.
    QTRY_VERIFY(view->hasFocus());
    // Both rows press the button once. The "off" row presses it a second time, so it also shows
    // that a released button goes back to renaming.
    QTest::mouseClick(form.continuousButton(), Qt::LeftButton);
    QCOMPARE(form.continuousButton()->isChecked(), true);
    if (!continuous)
        QTest::mouseClick(form.continuousButton(), Qt::LeftButton);
    QVERIFY(view->hasFocus()); // the button takes no focus

    // Sent to the view, not to an editor: this key opens the editor and must also arrive in it as
    // the first letter. The check for "new" below would show a lost or doubled n.
    QTest::keyClick(view, Qt::Key_N);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    QTest::keyClicks(editor, QStringLiteral("ew"));
    QCOMPARE(editor->text(), QStringLiteral("new"));
    QTest::keyClick(editor, Qt::Key_Return);
    if (continuous) {
        // The next row is open at once.
        QTRY_VERIFY(view->openEditor());
        // The second name goes into the row opened by Return. The third row is left with Escape,
        // which closes its editor and ends the series.
        QTest::keyClicks(view->openEditor(), QStringLiteral("next"));
        QTest::keyClick(view->openEditor(), Qt::Key_Return);
        QTRY_VERIFY(view->openEditor());
        QTest::keyClick(view->openEditor(), Qt::Key_Escape);
        QVERIFY(!view->openEditor());
    }
    QTRY_COMPARE(groupNames(), stored);
    QCOMPARE(prompter.count(), 0);
    // As many rows as stored groups: the row left with Escape is gone from the model too.
    QCOMPARE(form.model()->rowCount(), stored.size());
}

// Pressed, "+++.." looks pressed: drawn in the highlight colour, released as before.
void TestTagGroupEditing::continuousCreationShowsItsPressedState()
{
    // The look is checked on the drawn pixels, because isChecked() alone would not show whether
    // the style draws the state.
    LocalDatabase db;
    QVERIFY(db.ok());
    TagGroupForm form(nullptr, sharedDatabase);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QPushButton* button = form.continuousButton();
    // Reads a point a sixth of the way in at half height, beside the centred label rather than on
    // it: for an image of 60 by 24 that is pixel (10, 12). The size is taken from the image, so
    // the point is right on screens with scaling as well.
    const auto colourAtEdge = [button] {
        const QImage image = button->grab().toImage();
        return QColor(image.pixel(image.width() / 6, image.height() / 2));
    };
    // Taken from the button's own palette, so the test holds for any colour scheme.
    const QColor highlight = button->palette().color(QPalette::Highlight);
    // The released button must not have this colour already, or the comparison after the click
    // would prove nothing.
    QVERIFY(colourAtEdge() != highlight);
    button->click();
    QVERIFY(button->isChecked());
    QCOMPARE(colourAtEdge(), highlight);
    button->click();
    QVERIFY(!button->isChecked());
    QVERIFY(colourAtEdge() != highlight);
}

void TestTagGroupEditing::removingGroups_data()
{
    QTest::addColumn<QStringList>("selected");
    // A group that is the current row but not selected; empty means that there is no current row.
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question"); // empty: none is asked
    QTest::addColumn<QStringList>("remaining");

    // The placeholder takes the name of the group when one is to go, and a general phrase when
    // there are several.
    const QString ask = QStringLiteral("Tags are assigned to %1. Are you sure you want to delete?");
    QTest::newRow("one with links") << QStringList{"a"} << "" << int(QMessageBox::Ok) << ask.arg("tag group 'a'")
                                    << QStringList{"b", "c"};
    QTest::newRow("one with links, cancelled") << QStringList{"a"} << "" << int(QMessageBox::Cancel)
                                               << ask.arg("tag group 'a'") << QStringList{"a", "b", "c"};
    // Here b is selected and a is merely current; both count as chosen, so c alone remains. One
    // link, that of a, is enough to ask.
    QTest::newRow("selection and current row") << QStringList{"b"} << "a" << int(QMessageBox::Ok)
                                               << ask.arg("one or more of these tag groups") << QStringList{"c"};
    // Neither b nor c has tags, so they go without a question.
    QTest::newRow("without links") << QStringList{"b", "c"} << "" << int(QMessageBox::Ok) << "" << QStringList{"a"};
    QTest::newRow("nothing chosen") << QStringList{} << "" << int(QMessageBox::Ok) << "" << QStringList{"a", "b", "c"};
}

// Deletes through the form's button and checks that groups, links, tab order and model rows agree
// afterwards, also when the answer was Cancel.
void TestTagGroupEditing::removingGroups()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, current);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QStringList, remaining);
    LocalDatabase db;
    QVERIFY(db.ok());
    RecordingPrompter prompter;
    // The answer is laid ready before the click, because the question is answered while click()
    // runs. In rows that ask nothing it stays unused.
    prompter.standardAnswers << QMessageBox::StandardButton(answer);
    QVERIFY(addTag(1, "t"));
    QVERIFY(addGroups({"a", "b", "c"}));
    QVERIFY(groupLink(1, 1));
    // Deliberately not in order of id, so that a removal which sorted the remaining ids would be
    // noticed.
    TagGroupBar::storeOrder(sharedDatabase, {3, 1, 2});
    TagGroupForm form(nullptr, sharedDatabase);
    TagGroupView* view = form.view();
    TagGroupModel* model = form.model();
    // Finds the row by its name; with no match, value(0) gives an invalid index.
    auto rowOf = [&](const QString& name) {
        return model->match(model->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly).value(0);
    };
    view->setCurrentIndex(QModelIndex());
    // NoUpdate moves the current row without selecting it, and clearSelection() leaves the current
    // row alone. That keeps the two apart, as the row with both needs.
    if (!current.isEmpty())
        view->selectionModel()->setCurrentIndex(rowOf(current), QItemSelectionModel::NoUpdate);
    view->selectionModel()->clearSelection();
    for (const QString& name : selected)
        view->selectionModel()->select(rowOf(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    form.deleteButton()->click();

    QCOMPARE(prompter.count(), question.isEmpty() ? 0 : 1);
    if (!question.isEmpty()) {
        QCOMPARE(prompter.all().first().title, QStringLiteral("Tags Assigned"));
        QCOMPARE(prompter.all().first().text, question);
    }
    QCOMPARE(groupNames(), remaining);
    QCOMPARE(model->rowCount(), remaining.size());
    // The single link belongs to group a, so it must be there exactly when a is.
    QCOMPARE(number("SELECT COUNT(*) FROM tag_group_links;"), remaining.contains("a") ? 1 : 0);
    // The expected order is the stored one without the removed groups. Ids 1, 2 and 3 stand for a,
    // b and c: if b and c remain, 3 gives c and is kept, 1 gives a and is dropped, 2 gives b and
    // is kept, so the order is {3, 2}.
    QList<qint64> order;
    for (qint64 group : {3, 1, 2}) {
        if (remaining.contains(QString(QChar('a' + int(group) - 1))))
            order << group;
    }
    QCOMPARE(TagGroupBar::storedOrder(sharedDatabase), order);
}

// Closing the form cleans up as well: the group without a name goes, and with it the links that
// lead to no named group.
void TestTagGroupEditing::formTabsAndClosing()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "t"));
    QVERIFY(addGroup(1, "kept"));
    QVERIFY(addGroup(2, "shown"));
    QVERIFY(addGroup(3, ""));
    QVERIFY(groupLink(1, 3));
    QVERIFY(groupLink(1, 77)); // a link to a group that is gone
    // Loaded before the form opens, so the bar has to take up the change when it loads again
    // below.
    TagGroupBar bar(nullptr, sharedDatabase);
    bar.loadTabs();
    {
        // The form lives in this block, so it has been closed and destroyed by the time tables and
        // settings are read.
        TagGroupForm form(nullptr, sharedDatabase);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QVERIFY(form.model()->setData(form.model()->index(form.model()->rowOfGroup(2), 1), Qt::Checked,
                                      Qt::CheckStateRole));
        TagGroupView* view = form.view();
        view->selectRow(0);
        // The caller owns the returned menu. The scoped pointers are declared after the form, so
        // the menus are deleted before the view they were built for.
        QScopedPointer<QMenu> one(view->buildContextMenu());
        view->selectAll();
        QScopedPointer<QMenu> several(view->buildContextMenu());
        // Action 1 follows the number of selected rows: singular for one, plural for several.
        QCOMPARE(one->actions().value(1)->text(), QStringLiteral("Delete Selected Group"));
        QCOMPARE(several->actions().value(1)->text(), QStringLiteral("Delete Selected Groups"));
        QCOMPARE(several->actions().value(0)->text(), QStringLiteral("Add Group"));
        // Escape outside an editor keeps the dialog open.
        QTest::keyClick(&form, Qt::Key_Escape);
        QVERIFY(form.isVisible());
        form.closeButton()->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }
    QCOMPARE(groupNames(), (QStringList{"kept", "shown"}));
    // Both links are gone: the one to blank group 3 and the one to id 77, which has no group.
    QCOMPARE(number("SELECT COUNT(*) FROM tag_group_links;"), 0);
    QVERIFY(!QSettings().value("TagGroupForm/geometry").toByteArray().isEmpty());
    // The caller rebuilds the tabs: the checked group comes at the end.
    bar.loadTabs();
    // Two fixed tabs come first, so the ticked group stands at index 2. The group "kept" was not
    // ticked and gets no tab.
    QCOMPARE(bar.count(), 3);
    QCOMPARE(bar.tabText(2), QStringLiteral("shown"));
}

void TestTagGroupEditing::groupingOpensWithStoredStates_data()
{
    // Tags 1 and 2 are in A, tag 1 is also in B, and tag 3 is in no group.
    QTest::addColumn<QList<id>>("tags");
    QTest::addColumn<QList<int>>("states"); // of groups A, B, C

    QTest::newRow("one tag") << QList<id>{1} << QList<int>{Qt::Checked, Qt::Checked, Qt::Unchecked};
    // A holds both tags and is checked. B holds tag 1 but not tag 2, so it is partly checked.
    QTest::newRow("two tags") << QList<id>{1, 2} << QList<int>{Qt::Checked, Qt::PartiallyChecked, Qt::Unchecked};
    QTest::newRow("one of two in A") << QList<id>{2, 3} << QList<int>{Qt::PartiallyChecked, Qt::Unchecked, Qt::Unchecked};
    // The repeated tag has to count once: A has two links for a list of three entries, and
    // comparing 2 with 3 would wrongly show A as partly checked.
    QTest::newRow("a tag given twice") << QList<id>{1, 2, 2} << QList<int>{Qt::Checked, Qt::PartiallyChecked, Qt::Unchecked};
}

void TestTagGroupEditing::groupingOpensWithStoredStates()
{
    QFETCH(QList<id>, tags);
    QFETCH(QList<int>, states);
    LocalDatabase db;
    QVERIFY(db.ok());
    for (id tag : {1, 2, 3})
        QVERIFY(addTag(tag, QStringLiteral("t%1").arg(tag)));
    QVERIFY(addGroups({"A", "B", "C"}));
    // The first argument is the tag, the second the group: tags 1 and 2 go to A, tag 1 also to B.
    QVERIFY(groupLink(1, 1));
    QVERIFY(groupLink(2, 1));
    QVERIFY(groupLink(1, 2));
    TagGroupingDialog dialog(nullptr, sharedDatabase, tags);
    QCOMPARE(dialog.table()->rowCount(), 3);
    QList<int> shown;
    // The boxes are collected by name, so the states compare in the order A, B, C whatever the
    // order of the rows.
    for (const char* name : {"A", "B", "C"}) {
        const QList<QTableWidgetItem*> found = dialog.table()->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        // Only a box that opens partly checked comes back to that state when clicked.
        QCOMPARE(bool(found.first()->flags() & Qt::ItemIsUserTristate),
                 found.first()->checkState() == Qt::PartiallyChecked);
        shown << int(found.first()->checkState());
    }
    QCOMPARE(shown, states);
}

void TestTagGroupEditing::groupingWritesOnlyChangedBoxes_data()
{
    QTest::addColumn<int>("setTo"); // -1: left as it opened
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QStringList>("tagsOfB");

    // Tag 3 is in B but not among the dialog's tags, so it has to stay in B whatever the box is
    // set to.
    QTest::newRow("partly left alone") << -1 << true << QStringList{"1", "3"};
    QTest::newRow("partly to checked") << int(Qt::Checked) << true << QStringList{"1", "2", "3"};
    // Emptying the box removes tag 1, the one of the dialog's tags that was in B.
    QTest::newRow("partly to empty") << int(Qt::Unchecked) << true << QStringList{"3"};
    QTest::newRow("cancelled") << int(Qt::Checked) << false << QStringList{"1", "3"};
}

void TestTagGroupEditing::groupingWritesOnlyChangedBoxes()
{
    QFETCH(int, setTo);
    QFETCH(bool, confirm);
    QFETCH(QStringList, tagsOfB);
    LocalDatabase db;
    QVERIFY(db.ok());
    for (id tag : {1, 2, 3})
        QVERIFY(addTag(tag, QStringLiteral("t%1").arg(tag)));
    QVERIFY(addGroups({"A", "B"}));
    QVERIFY(groupLink(1, 2));
    QVERIFY(groupLink(3, 2));
    // Opened for tags 1 and 2 of which just tag 1 is in B, so B opens partly checked.
    TagGroupingDialog dialog(nullptr, sharedDatabase, {1, 2});
    QTableWidgetItem* b = dialog.table()->findItems("B", Qt::MatchExactly).value(0);
    QVERIFY(b);
    QCOMPARE(b->checkState(), Qt::PartiallyChecked);
    if (setTo >= 0)
        b->setCheckState(Qt::CheckState(setTo));

    // Counted from here, after the dialog has read its states, so that its own loading is left
    // out.
    const quint64 before = Database::statementsRunInThisThread();
    if (confirm)
        dialog.accept();
    else
        dialog.reject();
    // Taken before the checks below, whose queries would be counted too.
    const quint64 statements = Database::statementsRunInThisThread() - before;

    QCOMPARE(dialog.result(), int(confirm ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(tagsOfGroup(2), tagsOfB);
    QCOMPARE(tagsOfGroup(1), QStringList{}); // A opened empty and stayed so
    // With nothing changed, or on Cancel, closing the dialog must not send a single statement, not
    // even a read.
    if (setTo < 0 || !confirm)
        QCOMPARE(statements, quint64(0));
}

void TestTagGroupEditing::groupingBoxesByClicks_data()
{
    QTest::addColumn<QString>("group"); // A opens empty, B partly checked, C checked
    QTest::addColumn<int>("clicks");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("tagsAfterOk");

    // Boxes that open empty or checked switch between two states, so an odd number of clicks ends
    // in the opposite one.
    QTest::newRow("empty, one click") << "A" << 1 << int(Qt::Checked) << QStringList{"1", "2"};
    QTest::newRow("empty, two clicks") << "A" << 2 << int(Qt::Unchecked) << QStringList{};
    QTest::newRow("empty, three clicks") << "A" << 3 << int(Qt::Checked) << QStringList{"1", "2"};
    QTest::newRow("checked, one click") << "C" << 1 << int(Qt::Unchecked) << QStringList{};
    QTest::newRow("checked, two clicks") << "C" << 2 << int(Qt::Checked) << QStringList{"1", "2"};
    // The box that opens partly checked goes round three states: checked, empty, partly. After
    // three clicks it is back where it began, and OK leaves the links as they were, with tag 1
    // alone.
    QTest::newRow("partly, one click") << "B" << 1 << int(Qt::Checked) << QStringList{"1", "2"};
    QTest::newRow("partly, two clicks") << "B" << 2 << int(Qt::Unchecked) << QStringList{};
    QTest::newRow("partly, three clicks") << "B" << 3 << int(Qt::PartiallyChecked) << QStringList{"1"};
}

// The boxes clicked with the mouse, as the user does, and OK pressed.
void TestTagGroupEditing::groupingBoxesByClicks()
{
    QFETCH(QString, group);
    QFETCH(int, clicks);
    QFETCH(int, state);
    QFETCH(QStringList, tagsAfterOk);
    LocalDatabase db;
    QVERIFY(db.ok());
    for (id tag : {1, 2})
        QVERIFY(addTag(tag, QStringLiteral("t%1").arg(tag)));
    QVERIFY(addGroups({"A", "B", "C"}));
    // Of tags 1 and 2, B gets one and C both, while A gets none; this gives the three opening
    // states.
    QVERIFY(groupLink(1, 2));
    QVERIFY(groupLink(1, 3));
    QVERIFY(groupLink(2, 3));
    TagGroupingDialog dialog(nullptr, sharedDatabase, {1, 2});
    // Large enough for the three rows to be laid out and visible; the clicks need real positions.
    dialog.resize(300, 300);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTableWidget* table = dialog.table();
    QTableWidgetItem* item = table->findItems(group, Qt::MatchExactly).value(0);
    QVERIFY(item);

    // Where the view draws the item's box.
    QStyleOptionViewItem option;
    // The style places the box according to the features, text and state in the option, so these
    // are filled in as the view would. The rectangle is in viewport coordinates, which is why the
    // clicks go to the viewport and not to the table.
    option.initFrom(table->viewport());
    option.rect = table->visualItemRect(item);
    option.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = item->text();
    option.checkState = item->checkState();
    const QRect box = table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table);
    // Guards the clicks: a box computed outside its item would make them hit something else.
    QVERIFY(option.rect.contains(box.center()));
    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    QCOMPARE(int(item->checkState()), state);

    // OK is pressed as a real button, so its connection to accept() is tested as well.
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    QVERIFY(buttons);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(tagsOfGroup(group == "A" ? 1 : group == "B" ? 2 : 3), tagsAfterOk);
}

void TestTagGroupEditing::groupingEditsGroupsInPlace()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "t"));
    QVERIFY(addGroups({"A", "B"}));
    TagGroupBar::storeOrder(sharedDatabase, {1, 2});
    TagGroupBar bar(nullptr, sharedDatabase);
    bar.loadTabs();
    // Tabs 0 and 1 are the fixed ones, A is tab 2 and B tab 3; moving 3 to 2 puts B first.
    bar.moveTab(3, 2); // dragged: B before A
    TagGroupingDialog dialog(nullptr, sharedDatabase, {1});
    // A tick that has not been confirmed with OK; it is there to show what becomes of it when the
    // groups are edited from this dialog.
    dialog.table()->findItems("A", Qt::MatchExactly).value(0)->setCheckState(Qt::Checked);

    // In the Edit Tag Groups dialog: a new group with a tab.
    bool ran = false;
    // Set up before the action is triggered, because trigger() returns after the form has closed.
    // If another dialog came up it would be closed too, and ran would stay false, so the test
    // fails instead of hanging.
    whenModalShows([&](QWidget* modal) {
        auto* form = qobject_cast<TagGroupForm*>(modal);
        if (form) {
            ran = form->model()->insertRow(0, QModelIndex())
                  && form->model()->setData(form->model()->index(0, 0), QStringLiteral("New"))
                  && form->model()->setData(form->model()->index(0, 1), Qt::Checked, Qt::CheckStateRole);
        }
        modal->close();
    });
    dialog.editGroupsAction()->trigger();
    QVERIFY(ran);

    // The table was filled again after the form closed: A, B and the new group.
    QCOMPARE(dialog.table()->rowCount(), 3);
    QTableWidgetItem* a = dialog.table()->findItems("A", Qt::MatchExactly).value(0);
    QTableWidgetItem* added = dialog.table()->findItems("New", Qt::MatchExactly).value(0);
    QVERIFY(a && added);
    QCOMPARE(a->checkState(), Qt::Unchecked); // the earlier change is gone
    QCOMPARE(added->checkState(), Qt::Unchecked);
    // The tabs keep their dragged order; the new group's tab comes at the end.
    QStringList tabs;
    // The bar is not told to load here; it has to have followed the change by itself.
    for (int i = 0; i < bar.count(); ++i)
        tabs << bar.tabText(i);
    QCOMPARE(tabs, (QStringList{"All Tags", "D - Tags", "B", "A", "New"}));
}

void TestTagGroupEditing::tagViewAssignsGroups()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "x"));
    QVERIFY(addTag(2, "y"));
    QVERIFY(addGroup(1, "G"));
    TagList list;
    TagModel& model = list.model;
    TagView& view = list.view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Group 1 has no tags yet, so the list is empty; the same call at the end shows both tags once
    // they are assigned.
    view.slotCurrentGroupChanged(1);
    QCOMPARE(model.rowCount(), 0);

    // Runs when the menu action opens its dialog. G is the sole group, so item (0, 0) is its box.
    // Any other modal is closed, so that its exec() can return.
    whenModalShows([](QWidget* modal) {
        if (auto* dialog = qobject_cast<TagGroupingDialog*>(modal)) {
            dialog->table()->item(0, 0)->setCheckState(Qt::Checked);
            dialog->accept();
        } else {
            modal->close();
        }
    });
    // With 0 no group narrows the list, so both tags can be selected.
    view.slotCurrentGroupChanged(0);
    QCOMPARE(model.rowCount(), 2);
    view.selectAll();
    // The position is the centre of the first row, in the coordinates of the view; the index comes
    // from the proxy because that is the model the view shows.
    QScopedPointer<QMenu> menu(view.buildContextMenu(view.visualRect(list.proxy.index(0, 0)).center()));
    QAction* assign = nullptr;
    // Found by its text, so the test does not depend on the action's place in the menu.
    for (QAction* action : menu->actions())
        if (action->text() == QLatin1String("Assign Tag Groups"))
            assign = action;
    QVERIFY(assign);
    // Returns after the dialog has been accepted, so the links can be read right away.
    assign->trigger();
    QCOMPARE(tagsOfGroup(1), (QStringList{"1", "2"}));
    view.slotCurrentGroupChanged(1);
    QCOMPARE(model.rowCount(), 2);
}

// On a server database, closing Edit Tag Groups removes blank groups; a clean-up that moves
// the server's change time is this program's own change: the user's next edit is stored,
// with no "Local data is updating.".
void TestTagGroupEditing::closingTheFormKeepsTheNextEditOnAServer()
{
    ServerDatabase db;
    TOVIK_REQUIRE_PG(db.server);
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "t"));
    QVERIFY(addGroups({"A"}));
    DatabaseModificationManager* changes = DatabaseModificationManager::instance();
    changes->updateModificationData(); // as the window does when it opens the database
    // Records the warnings from here on, over the closing of the form as well as the edit after
    // it.
    QSignalSpy warnings(changes, &DatabaseModificationManager::showWarning);
    {
        TagGroupForm form(nullptr, sharedDatabase);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.closeButton()->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
    }
    TagGroupingDialog dialog(nullptr, sharedDatabase, {1});
    QTableWidgetItem* a = dialog.table()->findItems("A", Qt::MatchExactly).value(0);
    QVERIFY(a);
    // This is the user's next edit. If the program took its own clean-up for a foreign change,
    // accept() would warn and tag 1 would not be stored.
    a->setCheckState(Qt::Checked);
    dialog.accept();
    QCOMPARE(warnings.count(), 0);
    QCOMPARE(tagsOfGroup(1), QStringList{"1"});
}

void TestTagGroupEditing::unchangedGroupsAreNoChangeForOthers_data()
{
    // Decides which triggers note a change on the two group tables; the results expected are the
    // same for both.
    QTest::addColumn<bool>("olderSchema");
    QTest::newRow("server schema") << false;
    // A database made before the server noted only statements that changed rows.
    QTest::newRow("older server schema") << true;
}

// Closing Edit Tag Groups with nothing to clean up, and a group add refused because another
// user changed the data, change no row: the server notes no change of theirs, so that the
// other user's next edit is not refused.
void TestTagGroupEditing::unchangedGroupsAreNoChangeForOthers()
{
    QFETCH(bool, olderSchema);
    ServerDatabase db;
    TOVIK_REQUIRE_PG(db.server);
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "t"));
    QVERIFY(addGroups({"A"}));
    QVERIFY(groupLink(1, 1));
    // The next id from the sequence is then 101, clear of the ids 1, 7 and 8 that are written by
    // hand in this test.
    QVERIFY(run("SELECT setval('tag_groups_tag_group_id_seq', 100);"));
    if (olderSchema) {
        // Replaces the triggers on both tables by a single one for each. A statement trigger in
        // PostgreSQL fires even when the statement changed no row, so here the program itself must
        // not send needless writes.
        for (const QString table : {QStringLiteral("tag_groups"), QStringLiteral("tag_group_links")}) {
            for (const char* event : {"changed", "inserted", "updated", "deleted", "truncated"})
                QVERIFY(run(QStringLiteral("DROP TRIGGER IF EXISTS %1_%2 ON %1;").arg(table, QLatin1String(event))));
            QVERIFY(run(QStringLiteral("CREATE TRIGGER %1_changed AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON %1 "
                                       "FOR EACH STATEMENT EXECUTE FUNCTION tovik_note_change();")
                            .arg(table)));
        }
    }
    DatabaseModificationManager* changes = DatabaseModificationManager::instance();
    changes->updateModificationData(); // as the window does when it opens the database
    // What the other users compare with the time they saw last.
    const auto latest = [] { return texts(QStringLiteral("SELECT max(last_date) FROM tables_modification_date;")); };
    const QStringList opened = latest();

    {
        TagGroupForm form(nullptr, sharedDatabase);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.closeButton()->click();
    }
    // Nothing was blank, so closing the form must leave the change time as it was.
    QCOMPARE(latest(), opened);

    TagGroupModel model(nullptr, sharedDatabase);
    // The row is reserved before the other user writes, so the naming further down works on data
    // that has become old.
    QVERIFY(model.insertRow(0, QModelIndex()));
    {
        // A second connection to the same database plays the other user; the block closes it again
        // before the model goes on.
        Database other(sharedDatabase->getDBSpecifier(), true);
        QVERIFY(!other.query("INSERT INTO tags (tag_id, tag_name, creation_date) VALUES (50, ?, 0);", {QString("theirs")})
                     .lastError()
                     .isValid());
    }
    const QStringList theirs = latest();
    // Shows that the other user's insert really moved the time. Without this, the equal times
    // checked later would mean nothing.
    QVERIFY(theirs != opened);
    // Refused because the data changed after this program last took in the change times. The
    // refusal must write nothing, so the time stays that of the other user.
    QVERIFY(!model.setData(model.index(0, 0), QStringLiteral("B"), Qt::EditRole));
    QCOMPARE(latest(), theirs);
    QCOMPARE(groupNames(), QStringList{"A"});
    QCOMPARE(tagsOfGroup(1), QStringList{"1"});

    // Real blank groups and links of no group are still cleaned up.
    QVERIFY(run("INSERT INTO tag_groups (tag_group_id, name) VALUES (7, '');"));
    QVERIFY(groupLink(1, 8));
    // The rows just written by hand moved the change times as well. They are taken in as seen, or
    // the clean-up would be refused like the edit above.
    changes->updateModificationData();
    model.removeBlankGroups();
    QCOMPARE(groupNames(), QStringList{"A"});
    // The link to id 8, which has no group, is gone, while the link of tag 1 to the existing group
    // stays.
    QCOMPARE(linkCount(8), 0);
    QCOMPARE(tagsOfGroup(1), QStringList{"1"});
}

// Every write of tag groups on a server is one transaction of its own; none sends a
// statement that the server refuses (a savepoint outside a transaction did so each time).
// A statement that fails ends its transaction as rolled back, which the server counts.
void TestTagGroupEditing::groupWritesRaiseNoServerError()
{
    ServerDatabase db;
    TOVIK_REQUIRE_PG(db.server);
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "t"));
    QVERIFY(addTag(2, "u"));
    QVERIFY(addGroups({"A", "B"}));
    DatabaseModificationManager::instance()->updateModificationData(); // as the window does on opening

    // The reader is a connection of its own, named so that it can be removed at the end.
    const QString readerName = QStringLiteral("rollbackCounter");
    {
        // The handle and the queries on it live inside this block, because Qt wants them gone
        // before removeDatabase() is called for the name.
        QSqlDatabase reader = PgTestDatabase::addConnection(db.server.details(), readerName);
        QVERIFY(reader.isOpen());
        // The program's connection hands its counts to the server's statistics before it
        // answers this statement (PostgreSQL 15 and later).
        auto rolledBack = [&]() -> qlonglong {
            // The lambda returns a number, so it cannot use QVERIFY; -1 stands for "cannot be
            // read" and is turned into a skip below.
            if (!sharedDatabase->query("SELECT pg_stat_force_next_flush();", false).isActive())
                return -1;
            QSqlQuery q(reader);
            // A session may keep the statistics it has already read. Clearing that snapshot makes
            // the second reading a fresh one instead of a repeat of the first.
            if (!q.exec("SELECT pg_stat_clear_snapshot();")
                || !q.exec("SELECT xact_rollback FROM pg_stat_database WHERE datname = current_database();") || !q.next())
                return -1;
            return q.value(0).toLongLong();
        };
        // Read after the set-up, so that rollbacks from before this point do not count.
        const qlonglong before = rolledBack();
        if (before < 0)
            QSKIP("the server keeps no statistics that can be read at once (PostgreSQL 15 or later needed)");

        // From here each kind of write runs once: rename, link, unlink, clean-up and removal. Each
        // must also succeed, so that an equal count cannot come from writes that were refused
        // early.
        TagGroupModel model(nullptr, sharedDatabase);
        const int rowOfA = model.rowOfGroup(1);
        QVERIFY(rowOfA >= 0);
        QVERIFY(model.setData(model.index(rowOfA, 0), QStringLiteral("renamed"), Qt::EditRole));
        // Links tags 1 and 2 to group 1; the next call takes tag 2 out again, so tag 1 is left for
        // the check at the end.
        QVERIFY(TagGroupModel::linkTags(sharedDatabase, {1, 2}, 1));
        QVERIFY(TagGroupModel::unlinkTags(sharedDatabase, {2}, 1));
        model.removeBlankGroups();
        // The row of group 2 is asked for at this point, since the rename may have changed the
        // order of the rows.
        QVERIFY(model.removeRows(model.rowOfGroup(2), 1, QModelIndex()));

        // An equal count means that no transaction in this database was rolled back between the
        // two readings.
        QCOMPARE(rolledBack(), before);
        QCOMPARE(groupNames(), QStringList{"renamed"});
        QCOMPARE(tagsOfGroup(1), QStringList{"1"});
    }
    QSqlDatabase::removeDatabase(readerName);
}

// The class with Q_OBJECT is defined in this source and not in a header, so the moc output has to
// be included after it; without that its meta-object would be missing at link time.
TOVIK_TEST_MAIN(TestTagGroupEditing)
#include "tst_taggroupediting.moc"
