/*
 * Checks the dialog that links and unlinks tags against a small database with known links. Each
 * test builds a dialog from a list of file ids and a list of tag ids, reads or sets its boxes, and
 * calls accept() directly instead of opening it on screen. Results are then read from the dialog,
 * from the file_tag table, or from a count of the SQL statements run. The counting tests compare a
 * small input with a larger one, so they fix no absolute number.
 */
#include "testmain.h"

#include <QCheckBox>

#include "tags/tagremovaldialog.h"
#include "tagsfixture.h"

using namespace tagtest;

// The linking dialog: one three-state box per tag, changed boxes link or unlink.
class TestTagRemovalDialog : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init() before and cleanup() after every test function and every data row, so
    // links changed by one case never reach the next.
    void init();
    void cleanup();
    void boxesAndWording_data();
    void boxesAndWording();
    void okWithoutChangeRunsNothing();
    void changedBoxesLinkAndUnlink();
    void manyFilesTakeAsManyStatementsAsFew();
    void boxesOfManyTagsTakeAsManyStatementsAsOne();

private:
    LocalDatabase* db = nullptr;
};

void TestTagRemovalDialog::init()
{
    db = new LocalDatabase;
    QVERIFY(db->ok());
    // a on both files, b on file 1, c on none.
    QVERIFY(addTag(1, "a") && addTag(2, "b & co") && addTag(3, "c") && addFile(1) && addFile(2));
    // The file id comes first, then the tag id: link(1, 2) puts tag 2 on file 1.
    QVERIFY(link(1, 1) && link(2, 1) && link(1, 2));
}

void TestTagRemovalDialog::cleanup()
{
    delete db;
}

void TestTagRemovalDialog::boxesAndWording_data()
{
    QTest::addColumn<idList>("files");
    QTest::addColumn<idList>("tags");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QList<int>>("states");
    // Tag 1 is on 2 of 2 files (checked), tag 2 on 1 of 2 (partially checked), tag 3 on none
    // (unchecked). The title follows the number of files; the label follows both numbers.
    QTest::newRow("two files, three tags")
        << idList{1, 2} << idList{1, 2, 3} << "Files Tags"
        << "Check or uncheck boxes to link or unlink the following tags from these files:"
        << QList<int>{Qt::Checked, Qt::PartiallyChecked, Qt::Unchecked};
    QTest::newRow("one file, one tag") << idList{2} << idList{1} << "File Tags"
                                       << "Check or uncheck boxes to link or unlink the following tag from this file:"
                                       << QList<int>{Qt::Checked};
    // File 2 lacks tag 2, so that box is plainly unchecked: with a single file no mixed state can
    // arise.
    QTest::newRow("one file, two tags") << idList{2} << idList{1, 2} << "File Tags"
                                        << "Check or uncheck boxes to link or unlink the following tags from this file:"
                                        << QList<int>{Qt::Checked, Qt::Unchecked};
}

void TestTagRemovalDialog::boxesAndWording()
{
    QFETCH(idList, files);
    QFETCH(idList, tags);
    QFETCH(QString, title);
    QFETCH(QString, label);
    QFETCH(QList<int>, states);
    TagRemovalDialog dialog(files, tags);
    QCOMPARE(dialog.windowTitle(), title);
    QCOMPARE(dialog.labelText(), label);
    QCOMPARE(dialog.boxes().size(), states.size());
    for (int i = 0; i < states.size(); ++i) {
        QCOMPARE(int(dialog.boxes().at(i).box->checkState()), states.at(i));
        // Only a box that starts out mixed offers the third state, so the user can return to it;
        // the others toggle between two.
        QCOMPARE(dialog.boxes().at(i).box->isTristate(), states.at(i) == Qt::PartiallyChecked);
    }
    // Qt reads a single & in a box's text as a shortcut mark, so the name's & must be doubled to
    // show. Tag 2 is second in each row that has it.
    if (tags.contains(2))
        QCOMPARE(dialog.boxes().at(1).box->text(), QStringLiteral("b && co"));
    dialog.setLabelText(QStringLiteral("other"));
    QCOMPARE(dialog.labelText(), QStringLiteral("other"));
}

void TestTagRemovalDialog::okWithoutChangeRunsNothing()
{
    TagRemovalDialog dialog({1, 2}, {1, 2, 3});
    // Taken after construction, because reading the boxes' states runs statements of its own.
    const quint64 before = Database::statementsRunInThisThread();
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(Database::statementsRunInThisThread(), before);
}

void TestTagRemovalDialog::changedBoxesLinkAndUnlink()
{
    TagRemovalDialog dialog({1, 2}, {1, 2, 3});
    QCheckBox* a = dialog.boxes().at(0).box;
    QCheckBox* b = dialog.boxes().at(1).box;
    QCheckBox* c = dialog.boxes().at(2).box;
    a->setCheckState(Qt::Unchecked);
    b->setCheckState(Qt::Checked);
    b->setCheckState(Qt::PartiallyChecked); // back where it was: untouched
    c->setCheckState(Qt::Checked);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Unchecking a removes 1-1 and 2-1, and checking c adds 1-3 and 2-3. Only 1-2 remains of b; a
    // 2-2 here would mean that the restored box was treated as changed.
    QCOMPARE(texts("SELECT file_id || '-' || tag_id FROM file_tag;"), (QStringList{"1-2", "1-3", "2-3"}));
}

// Linking and unlinking a tag for many files runs the statements that a few files need, in
// one transaction.
void TestTagRemovalDialog::manyFilesTakeAsManyStatementsAsFew()
{
    QMap<int, int> statementsFor;
    // Ids run on across both rounds, 100 to 102 and then 103 to 222, clear of files 1 and 2 from
    // init().
    id next = 100;
    for (int count : {3, 120}) {
        idList files;
        QVERIFY(sharedDatabase->beginTransaction());
        for (int i = 0; i < count; ++i, ++next) {
            QVERIFY(addFile(next));
            files << next;
        }
        QVERIFY(sharedDatabase->commit());
        // Checked must come first: it creates the links that the second dialog removes. In reverse
        // order the box would already be unchecked and accept() would end as Rejected.
        for (const Qt::CheckState state : {Qt::Checked, Qt::Unchecked}) {
            TagRemovalDialog dialog(files, {3});
            dialog.boxes().at(0).box->setCheckState(state);
            int statements = 0;
            sharedDatabase->setStatementHookForTesting([&statements] { ++statements; });
            dialog.accept();
            // The hook holds a reference to a local counter, so it is removed before the checks
            // below, which return from the function on failure. This also keeps the COUNT query
            // out of the tally.
            sharedDatabase->setStatementHookForTesting({});
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // The sign of the key tells the two directions apart: 120 holds the count for linking
            // 120 files, -120 for unlinking them.
            statementsFor[count * (state == Qt::Checked ? 1 : -1)] = statements;
            const QString linked = texts(QString("SELECT COUNT(*) FROM file_tag WHERE tag_id = 3 AND file_id IN %1;")
                                             .arg(Database::toSqlList(files)))
                                       .value(0);
            QCOMPARE(linked, QString::number(state == Qt::Checked ? count : 0));
        }
    }
    QCOMPARE(statementsFor.value(120), statementsFor.value(3));
    QCOMPARE(statementsFor.value(-120), statementsFor.value(-3));
}

// The boxes' states for any number of tags are read in the statements that one tag needs:
// the files are counted for all the tags at once.
void TestTagRemovalDialog::boxesOfManyTagsTakeAsManyStatementsAsOne()
{
    QMap<int, int> statementsFor;
    QMap<int, QList<int>> statesFor;
    for (const idList& tags : {idList{1}, idList{1, 2, 3}}) {
        int statements = 0;
        // Set before the dialog is built, since here the constructor's statements are the ones to
        // count.
        sharedDatabase->setStatementHookForTesting([&statements] { ++statements; });
        TagRemovalDialog dialog({1, 2, 77}, tags);
        sharedDatabase->setStatementHookForTesting({});
        statementsFor[tags.size()] = statements;
        for (const TagRemovalDialog::BoxEntry& entry : dialog.boxes())
            statesFor[tags.size()] << int(entry.box->checkState());
    }
    // Without this, two counts of zero would pass as equal.
    QVERIFY(statementsFor.value(1) > 0);
    QCOMPARE(statementsFor.value(3), statementsFor.value(1));
    // File 77 is not in the database: a tag on both files that are is partially checked.
    QCOMPARE(statesFor.value(1), (QList<int>{Qt::PartiallyChecked}));
    // Out of three requested files, a is on 2, b on 1 and c on 0.
    QCOMPARE(statesFor.value(3), (QList<int>{Qt::PartiallyChecked, Qt::PartiallyChecked, Qt::Unchecked}));
}

TOVIK_TEST_MAIN(TestTagRemovalDialog)
#include "tst_tagremovaldialog.moc"
