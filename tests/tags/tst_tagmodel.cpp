/*
 * Runs a TagModel over a small database filled by the test, then compares the rows it shows, the
 * rows stored and the boxes it raises. The database object comes first in a test, because the
 * helpers that add tags, files and links are given no database and the model takes sharedDatabase.
 * The model reads its tags on construction, so rows added later show up only after a call that
 * queries again. Prompters record the questions and supply queued answers, and signal spies count
 * the reloads that follow.
 */
#include "testmain.h"

#include "browsing/trmodel.h"

#include <QAbstractItemModelTester>
#include <QSortFilterProxyModel>
#include <functional>
#include <memory>

#include "database/databasemodificationmanager.h"

#include "recordingprompter.h"
#include "tags/tag.h"
#include "tags/tagmodel.h"
#include "tagsfixture.h"

using namespace tagtest;

namespace {

// Reads column 0 of the rows now shown and sorts the result, so tests do not depend on row order.
// Expected lists must therefore be written in sorted order. Duplicates and blank names are kept,
// so an extra row makes a comparison fail.
QStringList names(const TagModel& model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.data(model.index(row, 0)).toString();
    result.sort();
    return result;
}

// A recording prompter under which something happens while a box is open, as another
// user's change does while this user reads the question.
class AskingPrompter : public RecordingPrompter
{
public:
    // Runs at most once, inside the first question box and before its answer is returned. Whatever
    // it captures by reference must still exist at that moment.
    std::function<void()> whileAsked;
    QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                                        QWidget* parent) override
    {
        // The callback is emptied before it is called, so a further question, even one raised from
        // inside it, does not run it again. Boxes with other icons, such as a warning, leave it
        // waiting.
        if (icon == QMessageBox::Question && whileAsked)
            std::exchange(whileAsked, nullptr)();
        return RecordingPrompter::message(icon, title, text, buttons, defaultButton, parent);
    }
};

} // namespace

// The tag model: its contract, the three sets of tags it shows, editing and the tag mark.
class TestTagModel : public QObject
{
    Q_OBJECT

private slots:
    void keepsModelContractThroughResetsAndInserts();
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // per row of that table, so the two names must stay in step.
    void tagsOfShownFiles_data();
    void tagsOfShownFiles();
    void shownFilesTagsAreQueriedOnlyForNewRequirements();
    void tagsOfShownFilesOnServer();
    void oneInstanceAtATime();
    void columnsFlagsAndEdits();
    void groupTabsAndBlankTags();
    void deletionAsksAboutTagsInUse_data();
    void deletionAsksAboutTagsInUse();
    void deletionThatCannotStartIsReported();
    void deletionAfterTheQuestionFollowsAnotherUsersChange_data();
    void deletionAfterTheQuestionFollowsAnotherUsersChange();
    void creationDatesAreLocalTimesOfTheStoredSeconds_data();
    void creationDatesAreLocalTimesOfTheStoredSeconds();
};

void TestTagModel::keepsModelContractThroughResetsAndInserts()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addTag(3, "c") && addFile(1) && addFile(2));
    QVERIFY(link(1, 1) && link(1, 2) && link(2, 1));
    // Puts tag 3 into group 5, which is why showGroup(5) below leaves only c. Group 0 stands for
    // all tags.
    QVERIFY(run("INSERT INTO tag_group_links VALUES (3, 5);"));
    RecordingPrompter prompter;
    TagModel model(nullptr, sharedDatabase);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // Sorting by the Files column makes the proxy map rows in an order of its own, so a wrong
    // insert, remove or reset signal from the model also shows up as an inconsistency in the
    // proxy.
    proxy.sort(3);
    // The testers listen to the model's signals, so they are attached before the first change.
    // They report a broken model rule as a failure of this test, even where no comparison below
    // would notice it.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 3);
    // The model is a flat table: an item has no rows or columns beneath it, and the invalid root
    // index has no flags.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);

    model.showGroup(5);
    QCOMPARE(names(model), QStringList{"c"});
    model.showGroup(0);
    // The new row goes in at the top. A plain QModelIndex is good only until the model next
    // changes, so the name is set through it before anything else happens.
    const QModelIndex blank = model.newEmptyTag();
    QCOMPARE(blank.row(), 0);
    QCOMPARE(model.rowCount(), 4);
    QVERIFY(model.setData(blank, QStringLiteral("d")));
    // Files 1 and 2 both carry tag 1. Tag a is on both and so cannot narrow the list further,
    // while b is on file 1 only, which leaves b as the single row.
    model.updateDTags(listPair({1}, {}), listPair());
    model.showDTags();
    QCOMPARE(names(model), QStringList{"b"});
    model.showGroup(0);
    model.deleteTags({model.index(0, 0)});
    QCOMPARE(model.rowCount(), 3);
    // Clearing empties the rows in memory only: populateTags brings back three, the four tags less
    // the one deleted.
    model.clear();
    QCOMPARE(model.rowCount(), 0);
    model.populateTags();
    QCOMPARE(model.rowCount(), 3);
}

void TestTagModel::tagsOfShownFiles_data()
{
    // The shown files carry every required tag, no excluded tag and, if anyOf is given, at least
    // one of its tags. The expected tags are those on some but not all of these files.
    QTest::addColumn<idList>("required");
    QTest::addColumn<idList>("excluded");
    QTest::addColumn<idList>("anyOf");
    QTest::addColumn<QStringList>("expected");
    // F1 carries a and b, F2 carries a, F3 carries c.
    QTest::newRow("F1 and F2 by a") << idList{1} << idList{} << idList{} << QStringList{"b"};
    // File 1 is the only one shown, so both of its tags are on every shown file and none is left
    // to list.
    QTest::newRow("F1 alone by b") << idList{2} << idList{} << idList{} << QStringList{};
    // Files 1 and 3 are shown and share no tag, so all three tags tell them apart.
    QTest::newRow("F1 and F3 by b or c") << idList{} << idList{} << idList{2, 3} << QStringList{"a", "b", "c"};
    QTest::newRow("F2 by a without b") << idList{1} << idList{2} << idList{} << QStringList{};
    QTest::newRow("only excluded tags") << idList{} << idList{2} << idList{} << QStringList{};
    QTest::newRow("nothing") << idList{} << idList{} << idList{} << QStringList{};
}

void TestTagModel::tagsOfShownFiles()
{
    QFETCH(idList, required);
    QFETCH(idList, excluded);
    QFETCH(idList, anyOf);
    QFETCH(QStringList, expected);
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addTag(3, "c"));
    QVERIFY(addFile(1) && addFile(2) && addFile(3));
    QVERIFY(link(1, 1) && link(1, 2) && link(2, 1) && link(3, 3));
    TagModel model(nullptr, sharedDatabase);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.showDTags();
    model.updateDTags(listPair(required, excluded), listPair(anyOf, {}));
    QCOMPARE(names(model), expected);
    // Without required and any-of tags no statement is made at all.
    QCOMPARE(model.dTagsStatement().isEmpty(), required.isEmpty() && anyOf.isEmpty());
    if (required.isEmpty() && anyOf.isEmpty()) {
        // The counter is compared before and after, so even a statement that returned no rows
        // would be noticed.
        const quint64 before = Database::statementsRunInThisThread();
        model.updateDTags(listPair(required, excluded), listPair(anyOf, {}));
        QCOMPARE(Database::statementsRunInThisThread(), before);
    }
}

void TestTagModel::shownFilesTagsAreQueriedOnlyForNewRequirements()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addFile(1) && addFile(2));
    QVERIFY(link(1, 1) && link(1, 2) && link(2, 1));
    TagModel model(nullptr, sharedDatabase);
    model.updateDTags(listPair({1}, {}), listPair());
    QCOMPARE(model.rowCount(), 2); // all tags: updating outside the D - Tags runs nothing
    model.showDTags();
    QCOMPARE(names(model), QStringList{"b"});
    // F2 gets b too: now every shown file carries b.
    QVERIFY(link(2, 2));
    // Leaving the view and coming back is not a reason to query again: the earlier rows are kept,
    // although the new link has made them out of date.
    model.showGroup(0);
    QCOMPARE(model.rowCount(), 2);
    const quint64 before = Database::statementsRunInThisThread();
    model.showDTags();
    QCOMPARE(Database::statementsRunInThisThread(), before);
    QCOMPARE(names(model), QStringList{"b"}); // the rows of the last query
    // Passing the same requirements again does run the query. Tags a and b are now both on files 1
    // and 2, so the list becomes empty.
    model.updateDTags(listPair({1}, {}), listPair());
    QCOMPARE(names(model), QStringList{});
}

void TestTagModel::tagsOfShownFilesOnServer()
{
    ServerDatabase db;
    TOVIK_REQUIRE_PG(db.server);
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addFile(1) && addFile(2));
    QVERIFY(link(1, 1) && link(1, 2) && link(2, 1));
    TagModel model(nullptr, sharedDatabase);
    model.showDTags();
    model.updateDTags(listPair({1}, {}), listPair());
    QCOMPARE(names(model), QStringList{"b"});
    // Any of tags 1 and 2 shows files 1 and 2 again, this time through the other list pair, and b
    // is still the only tag missing from one of them.
    model.updateDTags(listPair({}, {}), listPair({1, 2}, {}));
    QCOMPARE(names(model), QStringList{"b"});
}

void TestTagModel::oneInstanceAtATime()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    auto* first = new TagModel(nullptr, sharedDatabase);
    QCOMPARE(TagModel::instance, first);
    // The second constructor throws, so no object exists and no destructor runs. The instance
    // pointer must still name the first model afterwards.
    QVERIFY_EXCEPTION_THROWN(TagModel(nullptr, sharedDatabase), TagModel::multipleInstances);
    QCOMPARE(TagModel::instance, first);
    delete first;
    QVERIFY(!TagModel::instance);
    TagModel second(nullptr, sharedDatabase);
    QCOMPARE(TagModel::instance, &second);
}

void TestTagModel::columnsFlagsAndEdits()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addFile(1) && addFile(2) && link(1, 1) && link(2, 1));
    TagModel model(nullptr, sharedDatabase);
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QCOMPARE(model.headerData(3, Qt::Horizontal).toString(), QStringLiteral("Files"));
    QVERIFY(!model.headerData(4, Qt::Horizontal).isValid());
    // Row order is not assumed, so the row of a is looked up. With just two tags, 1 - rowA is then
    // the row of b.
    const int rowA = model.data(model.index(0, 0)).toString() == "a" ? 0 : 1;
    QVERIFY(!(model.flags(model.index(rowA, 2)) & Qt::ItemIsEditable));
    // The Files column carries the editable flag, yet setData refuses a value there and the count
    // stays at 2.
    QVERIFY(model.flags(model.index(rowA, 3)) & Qt::ItemIsEditable);
    QCOMPARE(model.data(model.index(rowA, 3)).toULongLong(), 2ULL);
    QVERIFY(!model.setData(model.index(rowA, 3), 7));
    QCOMPARE(model.data(model.index(rowA, 3)).toULongLong(), 2ULL);

    // The Files column follows new links once told (or in the next turn of the event loop).
    QVERIFY(link(2, 2));
    model.invalidateFileCounts();
    QCOMPARE(model.data(model.index(1 - rowA, 3)).toULongLong(), 1ULL);

    QVERIFY(model.setData(model.index(rowA, 1), QStringLiteral("first letter")));
    QCOMPARE(texts("SELECT tag_description FROM tags WHERE tag_id=1;"), QStringList{"first letter"});

    // The mark: column 0 of the opened tags only.
    QVERIFY(!model.data(model.index(rowA, 0), Qt::DecorationRole).isValid());
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setOpenedTags({1});
    QCOMPARE(changed.count(), 1);
    QVERIFY(model.data(model.index(rowA, 0), Qt::DecorationRole).isValid());
    QVERIFY(!model.data(model.index(rowA, 1), Qt::DecorationRole).isValid());
    QVERIFY(!model.data(model.index(1 - rowA, 0), Qt::DecorationRole).isValid());
    // openTagsAt gives one id per index, repeats included, whereas tagIdsOf keeps only the first
    // of each id. For the indexes b, a, b that is 2, 1, 2 against 2, 1. Both keep the order given,
    // and the column does not matter.
    QCOMPARE(model.openTagsAt({model.index(1 - rowA, 2), model.index(rowA, 0), model.index(1 - rowA, 0)}), (idList{2, 1, 2}));
    QCOMPARE(model.tagIdsOf({model.index(1 - rowA, 2), model.index(rowA, 0), model.index(1 - rowA, 0)}), (idList{2, 1}));
    model.clearOpenedTags();
    QVERIFY(model.openedTags().isEmpty());
}

void TestTagModel::groupTabsAndBlankTags()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "") && run("INSERT INTO tag_group_links VALUES (1, 4);"));
    TagModel model(nullptr, sharedDatabase);
    QSignalSpy created(&model, &TagModel::createdEmptyTag);
    model.showGroup(4);
    QCOMPARE(names(model), QStringList{"a"});
    const QModelIndex blank = model.newEmptyTag();
    QCOMPARE(created.count(), 1);
    // A new tag exists only in the model until it gets a name. Naming it here stores it and links
    // it to the group being shown, as the fresh read below proves by still finding it in group 4.
    QVERIFY(!model.tagAt(blank)->isInDatabase());
    QVERIFY(model.setData(blank, QStringLiteral("joins")));
    model.populateTags();
    QCOMPARE(names(model), (QStringList{"a", "joins"}));

    // Blank tags, stored or not, are removed; named ones stay.
    model.showGroup(0);
    // The four rows are a, joins, the stored blank tag 2 and this unsaved one. Both kinds of blank
    // must go, and tag 2 must also leave the table.
    model.newEmptyTag();
    QCOMPARE(model.rowCount(), 4);
    model.removeBlankTags();
    QCOMPARE(names(model), (QStringList{"a", "joins"}));
    QCOMPARE(texts("SELECT tag_name FROM tags;"), (QStringList{"a", "joins"}));
}

void TestTagModel::deletionAsksAboutTagsInUse_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("reloads");
    QTest::newRow("Ok") << int(QMessageBox::Ok) << QStringList{"c"} << 1;
    // Cancel spares only the tags in use. Tag b is on no file, so it is deleted whatever the
    // answer, and with a untouched the relationship tree is not reloaded.
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << QStringList{"a", "c"} << 0;
}

void TestTagModel::deletionAsksAboutTagsInUse()
{
    QFETCH(int, answer);
    QFETCH(QStringList, kept);
    QFETCH(int, reloads);
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addTag(3, "c") && addFile(1) && link(1, 1));
    QVERIFY(run("INSERT INTO tag_relationships VALUES ('1');"));
    TRmodel relationships(nullptr, sharedDatabase);
    QSignalSpy treeReloads(&relationships, &QAbstractItemModel::modelReset);
    // The model is never handed the prompter: creating it is enough for the boxes to reach it.
    RecordingPrompter prompter;
    prompter.standardAnswers.enqueue(QMessageBox::StandardButton(answer));
    TagModel model(nullptr, sharedDatabase);
    QModelIndexList chosen;
    // Two cells of the same row are chosen, as a row selection would give, and still one question
    // must be asked and each tag handled once.
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.data(model.index(row, 0)).toString() != "c")
            chosen << model.index(row, 1) << model.index(row, 0);
    }
    model.deleteTags(chosen);
    QCOMPARE(prompter.count(), 1);
    QCOMPARE(prompter.all().first().icon, QMessageBox::Question);
    QCOMPARE(texts("SELECT tag_name FROM tags;"), kept);
    QCOMPARE(names(model), kept);
    QCOMPARE(treeReloads.count(), reloads);
    // After the reload the tree holds what is stored: the relationship of tag a went with it.
    QCOMPARE(relationships.rowCount(), reloads ? 0 : 1);
}

// A deletion whose transaction cannot start (here: the connection is inside one already)
// deletes nothing and says so.
void TestTagModel::deletionThatCannotStartIsReported()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a"));
    RecordingPrompter prompter;
    TagModel model(nullptr, sharedDatabase);
    QVERIFY(sharedDatabase->beginTransaction());
    model.deleteTags({model.index(0, 0)});
    // The rollback must succeed, which shows that the failed deletion left the outer transaction
    // open instead of ending it.
    QVERIFY(sharedDatabase->rollback());
    QCOMPARE(prompter.count(), 1);
    QCOMPARE(prompter.all().first().title, QString("Error deleting tags"));
    QCOMPARE(texts("SELECT tag_name FROM tags;"), QStringList{"a"});
    QCOMPARE(names(model), QStringList{"a"});
}

// Another user renames a tag in use while the "Tags In Use" question is open. On a server the
// answer is followed by the check for other users' changes: the views reload with the
// notice every edit gives, and nothing is deleted on what the user saw before. A local
// database has no such check; the deletion then works on the data as it is at the answer
// (no read of the question's time is kept open), and deletes what was chosen.
void TestTagModel::deletionAfterTheQuestionFollowsAnotherUsersChange_data()
{
    QTest::addColumn<bool>("onServer");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("reloads");
    QTest::newRow("local") << false << QStringList{"c"} << 0;
    // On the server even b stays, although it is on no file: the whole deletion is dropped, not
    // just the part about the renamed tag.
    QTest::newRow("server") << true << QStringList{"b", "c", "renamed"} << 1;
}

void TestTagModel::deletionAfterTheQuestionFollowsAnotherUsersChange()
{
    QFETCH(bool, onServer);
    QFETCH(QStringList, kept);
    QFETCH(int, reloads);
    // Only one of the two is created, and both are declared before the model so that the database
    // outlives it.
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
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addTag(3, "c") && addFile(1) && link(1, 1));
    DatabaseModificationManager* manager = DatabaseModificationManager::instance();
    // Called once the test's own rows are in and before the rename, so that the rename is the
    // change found later. The spy is made afterwards and does not count this call.
    manager->updateModificationData(); // as opening the database does
    QSignalSpy reloadsAsked(manager, &DatabaseModificationManager::updateData);

    AskingPrompter prompter;
    prompter.standardAnswers.enqueue(QMessageBox::Ok);
    bool renamed = false;
    prompter.whileAsked = [&renamed] {
        // The other user, on a connection of their own.
        Database other(sharedDatabase->getDBSpecifier(), true);
        renamed = !other.query("UPDATE tags SET tag_name = ? WHERE tag_id = 1;", true, {QStringLiteral("renamed")})
                       .lastError()
                       .isValid();
        other.close();
    };
    TagModel model(nullptr, sharedDatabase);
    QModelIndexList chosen;
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.data(model.index(row, 0)).toString() != "c")
            chosen << model.index(row, 0);
    }
    QCOMPARE(chosen.size(), 2);
    model.deleteTags(chosen);
    // Proves that the question was really asked and that the other connection's update succeeded;
    // without it the local case could pass with no rename at all.
    QVERIFY(renamed);
    QCOMPARE(texts("SELECT tag_name FROM tags;"), kept);
    QCOMPARE(reloadsAsked.count(), reloads);
    QStringList boxes;
    // Titles and the first 23 characters are compared in order, which is just enough for both
    // expected texts and leaves out the rest of the question.
    for (const RecordingPrompter::Shown& shown : prompter.all())
        boxes << shown.title + ": " + shown.text.left(23);
    QStringList expected{"Tags In Use: Some of the tags chosen"};
    if (onServer)
        expected << "Warning: Local data is updating.";
    QCOMPARE(boxes, expected);
}

TOVIK_TEST_MAIN(TestTagModel)
void TestTagModel::creationDatesAreLocalTimesOfTheStoredSeconds_data()
{
    QTest::addColumn<qlonglong>("seconds");
    // Zero is a real date and must not be taken for a missing one.
    QTest::newRow("the epoch") << qlonglong(0);
    QTest::newRow("1970-01-12") << qlonglong(1000000);
    QTest::newRow("2014") << qlonglong(1400000000);
    // This value does not fit a signed 32-bit number, where it would turn into -1, a second before
    // the epoch.
    QTest::newRow("largest unsigned") << qlonglong(4294967295LL);
}

void TestTagModel::creationDatesAreLocalTimesOfTheStoredSeconds()
{
    QFETCH(qlonglong, seconds);
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b"));
    // There is no WHERE clause, so both tags get the same seconds and the check holds for either
    // row order.
    QVERIFY(run(QStringLiteral("UPDATE tags SET creation_date=%1;").arg(seconds)));
    RecordingPrompter prompter;
    TagModel model(nullptr, sharedDatabase);
    QCOMPARE(model.rowCount(), 2);
    const int column = 2;
    for (int row = 0; row < model.rowCount(); ++row) {
        // Asked twice: the second answer is the same date.
        for (int ask = 0; ask < 2; ++ask) {
            const QDateTime shown = model.data(model.index(row, column)).toDateTime();
            QVERIFY(shown.isValid());
            // Comparing two QDateTime values compares the moment only, so a UTC result would pass
            // the comparisons below. The time spec is therefore checked by itself.
            QCOMPARE(shown.timeSpec(), Qt::LocalTime);
            QCOMPARE(shown.toSecsSinceEpoch(), seconds);
            QCOMPARE(shown, QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime));
        }
    }
}

#include "tst_tagmodel.moc"
