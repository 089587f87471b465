/*
 * Drives a Title, a TitleWidget with its drag handlers opened up, by handing it hand-built drag
 * and drop events and reading back what it then holds, shows and announces. Tags dropped on it
 * must move into the required list, and file ids passed to applyRequirementsToFiles must come back
 * while the file_tag table changes to match. Most tests set up tags in a database first, then the
 * title's requirements, and only then attach signal spies, so that the set-up itself is not
 * counted. The flag TBtreeModel::currentNodeShown is static, so a test that reads it has to set it
 * first.
 */
#include "testmain.h"

#include <QDropEvent>
#include <QMimeData>

#include "browsing/tbtreemodel.h"
#include "tags/tagdragdrop.h"
#include "tags/titlewidget.h"
#include "tagsfixture.h"

using namespace tagtest;

namespace {

// QDataStream writes each id as eight big-endian bytes with no count in front, so {1, 77} becomes
// 16 bytes and an empty list an empty array.
QByteArray fileIdData(const idList& files)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    for (id file : files)
        out << quint64(file);
    return data;
}

// The title bar with its drop handler in reach (a drop outside a drag never reaches it).
struct Title : TitleWidget {
    using TitleWidget::dragEnterEvent;
    using TitleWidget::dropEvent;
};

// Calls the handler directly with an event on the stack. The event only points to the QMimeData,
// so data has to live until dropEvent returns.
void dropTags(Title* target, const idList& tags)
{
    QMimeData data;
    data.setData(QStringLiteral("tovik/tagIDs"), encodeTagIds(tags));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    target->dropEvent(&drop);
}

} // namespace

// The requirements line: dropped tags become requirements, files dropped on the file view
// receive the requirements.
class TestTitleWidget : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests. A slot ending in _data fills the table for its
    // namesake, which then runs once per row.
    void droppedTags_data();
    void droppedTags();
    void dropAfterClearKeepsAnyOfPair();
    void acceptsOnlyTagDrags();
    void refreshNamesTellsTheNamesOfNow();
    void applyRequirementsToFiles_data();
    void applyRequirementsToFiles();
    void applyRequirementsOnServer();
};

// The column names must match the QFETCH names in droppedTags. The signal counts are not one per
// tag: the last row gains only tag 3, yet expects two changes and one show.
void TestTitleWidget::droppedTags_data()
{
    QTest::addColumn<idList>("required");
    QTest::addColumn<idList>("excluded");
    QTest::addColumn<idList>("dropped");
    QTest::addColumn<idList>("expectedRequired");
    QTest::addColumn<idList>("expectedExcluded");
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("shows");
    // Tags 1 (a), 2 (b) and 3 (c) exist; 99 does not.
    QTest::newRow("a, b, c on (a; without c)") << idList{1} << idList{3} << idList{1, 2, 3} << idList{1, 2, 3} << idList{} << 3 << 1;
    // The drop order {2, 1} must not reorder the requirements: they stay {1, 2} and no signal is
    // sent.
    QTest::newRow("only required tags") << idList{1, 2} << idList{} << idList{2, 1} << idList{1, 2} << idList{} << 0 << 0;
    QTest::newRow("excluded and required: no new") << idList{1} << idList{2} << idList{1, 2} << idList{1, 2} << idList{} << 3 << 1;
    QTest::newRow("unknown id refused") << idList{1} << idList{} << idList{99} << idList{1} << idList{} << 0 << 0;
    QTest::newRow("unknown id left out") << idList{} << idList{} << idList{99, 3} << idList{3} << idList{} << 2 << 1;
}

void TestTitleWidget::droppedTags()
{
    QFETCH(idList, required);
    QFETCH(idList, excluded);
    QFETCH(idList, dropped);
    QFETCH(idList, expectedRequired);
    QFETCH(idList, expectedExcluded);
    QFETCH(int, changes);
    QFETCH(int, shows);
    // Declared before the title, so the title is destroyed first, while the database still exists.
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addTag(3, "c"));
    Title title;
    title.setRequirements(listPair(required, excluded));
    QSignalSpy changed(&title, &TitleWidget::tagRequirementsChanged);
    QSignalSpy shown(&title, &TitleWidget::showContents);
    // Set to true so that the check below can tell a drop that cleared the flag from one that left
    // it alone.
    TBtreeModel::currentNodeShown = true;
    dropTags(&title, dropped);
    QCOMPARE(title.required(), expectedRequired);
    QCOMPARE(title.excluded(), expectedExcluded);
    QCOMPARE(changed.count(), changes);
    QCOMPARE(shown.count(), shows);
    // A drop that shows new contents must clear the flag; a drop that changes nothing must leave
    // it true.
    QCOMPARE(TBtreeModel::currentNodeShown, shows == 0);
    // Rows without a show have empty spies, where first() and last() would have no element to
    // return.
    if (shows) {
        QCOMPARE(shown.first().at(0).value<listPair>(), listPair(expectedRequired, expectedExcluded));
        QCOMPARE(changed.last().at(0).value<listPair>(), listPair(expectedRequired, expectedExcluded));
        QCOMPARE(title.caption(), QStringLiteral("Tag Requirements:"));
    }
}

// clear() empties the required tags, but the second pair given to setRequirements outlives it:
// after the drop of tag 1, showContents carries {1} first and the earlier {2} second.
void TestTitleWidget::dropAfterClearKeepsAnyOfPair()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a<b>") && addTag(2, "b"));
    Title title;
    title.setRequirements(listPair({2}, {}), listPair({2}, {}));
    title.clear();
    QCOMPARE(title.text(), QStringLiteral("No tag or browsing node open"));
    QVERIFY(title.required().isEmpty());
    QSignalSpy shown(&title, &TitleWidget::showContents);
    dropTags(&title, {1});
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.first().at(0).value<listPair>(), listPair({1}, {}));
    QCOMPARE(shown.first().at(1).value<listPair>(), listPair({2}, {}));
    // Names are shown as text, not markup.
    QVERIFY(title.text().contains(QStringLiteral("a&lt;b&gt;")));

    // Plain text replaces the tag requirements altogether: the caption goes and the required list
    // is empty again.
    title.setRequirements(QStringLiteral("All files"));
    QVERIFY(title.caption().isEmpty());
    QVERIFY(title.required().isEmpty());
}

// A renamed tag shows under its new name in the requirements, the any-of tags included;
// a description or the empty title is left as it is, and nothing is announced.
void TestTitleWidget::refreshNamesTellsTheNamesOfNow()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addTag(3, "c") && addTag(4, "d"));
    Title title;
    title.setRequirements(listPair({1}, {3}), listPair({2, 4}, {}));
    const QString before = title.text();
    QSignalSpy changed(&title, &TitleWidget::tagRequirementsChanged);
    // The names are changed straight in the table, so the title learns of them only through
    // refreshNames().
    QVERIFY(run("UPDATE tags SET tag_name = 'x<y' WHERE tag_id = 2;") && run("UPDATE tags SET tag_name = 'z' WHERE tag_id = 3;"));
    title.refreshNames();
    // The expected text is built from the old one, so the test does not depend on the wording
    // around the names. The spaces in the search strings keep letters inside other words from
    // being replaced.
    QCOMPARE(title.text(), QString(before).replace(QLatin1String(" b "), QLatin1String(" x&lt;y "))
                               .replace(QLatin1String(" c"), QLatin1String(" z")));
    // Had the replacements matched nothing, the comparison above would also hold for a title that
    // never changed.
    QVERIFY(title.text() != before);
    QCOMPARE(title.required(), idList{1});
    QCOMPARE(title.excluded(), idList{3});
    QCOMPARE(changed.count(), 0);

    title.setRequirements(QStringLiteral("All files"));
    title.refreshNames();
    QCOMPARE(title.text(), QStringLiteral("All files"));
    title.clear();
    title.refreshNames();
    QCOMPARE(title.text(), QStringLiteral("No tag or browsing node open"));
    QVERIFY(title.caption().isEmpty());
}

// No database is opened, so tag 1 exists nowhere here, and its drag must be accepted all the same.
void TestTitleWidget::acceptsOnlyTagDrags()
{
    Title title;
    QMimeData files;
    files.setData(QStringLiteral("tovik/fileID-list"), fileIdData({1}));
    QDragEnterEvent fileDrag(QPoint(5, 5), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    title.dragEnterEvent(&fileDrag);
    QVERIFY(!fileDrag.isAccepted());
    QMimeData tags;
    tags.setData(QStringLiteral("tovik/tagIDs"), encodeTagIds({1}));
    QDragEnterEvent tagDrag(QPoint(5, 5), Qt::CopyAction, &tags, Qt::LeftButton, Qt::NoModifier);
    title.dragEnterEvent(&tagDrag);
    QVERIFY(tagDrag.isAccepted());
}

// Each expected link reads file-tag. In the first row file 1 gains tag 2, file 2 loses tag 3 and
// gains 1 and 2, and file 3 gains both.
void TestTitleWidget::applyRequirementsToFiles_data()
{
    QTest::addColumn<idList>("required");
    QTest::addColumn<idList>("excluded");
    QTest::addColumn<QStringList>("expectedLinks");
    // Before: file 1 has a, file 2 has c.
    QTest::newRow("required a, b; without c")
        << idList{1, 2} << idList{3} << QStringList{"1-1", "1-2", "2-1", "2-2", "3-1", "3-2"};
    QTest::newRow("no requirements") << idList{} << idList{} << QStringList{"1-1", "2-3"};
    QTest::newRow("unknown tag") << idList{99} << idList{} << QStringList{"1-1", "2-3"};
}

// The returned ids keep the order of the input and include the unknown 77; only the links tell
// which files were changed.
void TestTitleWidget::applyRequirementsToFiles()
{
    QFETCH(idList, required);
    QFETCH(idList, excluded);
    QFETCH(QStringList, expectedLinks);
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addTag(3, "c"));
    QVERIFY(addFile(1) && addFile(2) && addFile(3) && link(1, 1) && link(2, 3));
    Title title;
    title.setRequirements(listPair(required, excluded));
    // File 77 is not in the database: it gets no links.
    QCOMPARE(title.applyRequirementsToFiles(fileIdData({3, 1, 77, 2})), (idList{3, 1, 77, 2}));
    QCOMPARE(texts("SELECT file_id || '-' || tag_id FROM file_tag;"), expectedLinks);
}

// File 1 already has tag 1 before the call, so the server must cope with a link that exists: 1-1
// is expected once, beside the three new ones.
void TestTitleWidget::applyRequirementsOnServer()
{
    ServerDatabase db;
    TOVIK_REQUIRE_PG(db.server);
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addFile(1) && addFile(2) && link(1, 1));
    Title title;
    title.setRequirements(listPair({1, 2}, {}));
    QCOMPARE(title.applyRequirementsToFiles(fileIdData({1, 2})), (idList{1, 2}));
    QCOMPARE(texts("SELECT file_id || '-' || tag_id FROM file_tag;"), (QStringList{"1-1", "1-2", "2-1", "2-2"}));
}

// The class with Q_OBJECT is declared in this source file, so its generated moc code has to be
// included below it.
TOVIK_TEST_MAIN(TestTitleWidget)
#include "tst_titlewidget.moc"
