/*
 * Checks the tag record against a fresh database for each run of a test function. The database
 * object comes first because it sets sharedDatabase, which the row helpers, the tags and the
 * models use. Rows are then written with the fixture helpers, the change goes through Tag or
 * TagModel, and plain SQL reads the tables back. Triggers that raise an error make one chosen
 * statement fail, which shows whether the steps before it are undone. A RecordingPrompter answers
 * the message boxes that such failures bring up.
 */
#include "testmain.h"

#include <QSqlRecord>

#include "files/contentsmodel.h"
#include "browsing/trmodel.h"

#include "recordingprompter.h"
#include "tags/tag.h"
#include "tags/tagmodel.h"
#include "taggroupsfixture.h"

using namespace tagtest;

// The tag record: ids, storing, renaming, counting and deleting with what depends on it.
class TestTag : public QObject
{
    Q_OBJECT

private slots:
    void nextId_data();
    void nextId();
    void idTakenWhenStored();
    void unstoredTagTouchesNoOtherTag();
    void deletionThatFindsNoRowFails();
    void deletionRemovesWholeComponentPathsAndDependents();
    void inUse_data();
    void inUse();
    void refusedChangeChangesNothing_data();
    void refusedChangeChangesNothing();
    void firstAttributeStoresEmptyTag();
    void fileCountIsLive();
    void failingNodeRemovalKeepsThatTagWhole();
    void serverIdsAndDeletion();
    void nameStoredFoldsEveryLetter_data();
    void nameStoredFoldsEveryLetter();
};

void TestTag::nextId_data()
{
    QTest::addColumn<QList<quint64>>("existing");
    QTest::addColumn<QList<quint64>>("deleted");
    QTest::addColumn<quint64>("expected");
    QTest::newRow("empty table") << QList<quint64>{} << QList<quint64>{} << quint64(1);
    // The next id is one above the highest, 7 + 1 = 8. The gap from 3 to 6 is not filled.
    QTest::newRow("1, 2, 7") << QList<quint64>{1, 2, 7} << QList<quint64>{} << quint64(8);
    // Once 8 is deleted the highest id is 7 again, so 8 is given out a second time. Ids of deleted
    // tags are not remembered on a local database.
    QTest::newRow("8 deleted again") << QList<quint64>{1, 2, 7, 8} << QList<quint64>{8} << quint64(8);
}

void TestTag::nextId()
{
    QFETCH(QList<quint64>, existing);
    QFETCH(QList<quint64>, deleted);
    QFETCH(quint64, expected);
    LocalDatabase db;
    QVERIFY(db.ok());
    for (quint64 tag : existing)
        QVERIFY(addTag(tag, QStringLiteral("t%1").arg(tag)));
    for (quint64 tag : deleted) {
        Tag old(tag, QStringLiteral("t%1").arg(tag), QString(), 0);
        QVERIFY(old.deleteFromDB());
    }
    // A tag made without a name writes no row. Its id is only a forecast, which is why the named
    // tag below gets the same one.
    Tag empty(sharedDatabase, 0);
    QCOMPARE(empty.id(), expected);
    QVERIFY(!empty.isInDatabase());
    // With a name the constructor stores the row at once.
    Tag named(QStringLiteral("named"), sharedDatabase, 0);
    QCOMPARE(named.id(), expected);
    QCOMPARE(number(QStringLiteral("SELECT COUNT(*) FROM tags WHERE tag_id=%1 AND tag_name='named';").arg(expected)), 1);
}

void TestTag::idTakenWhenStored()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(7, QStringLiteral("seven")));
    // The second argument is the group that the tag joins when it is stored. The forecast id is 8,
    // one above the 7 in the table.
    Tag pending(sharedDatabase, 3);
    QCOMPARE(pending.id(), quint64(8));
    // Another connection stores a tag with that id before the pending one is named.
    QVERIFY(addTag(8, QStringLiteral("other")));
    QVERIFY(pending.setAttribute(Tag::Name, QStringLiteral("mine")));
    // Storing found 8 taken and moved on to 9. Code that keeps the id of an unstored tag must read
    // it again after the first successful setAttribute().
    QCOMPARE(pending.id(), quint64(9));
    QCOMPARE(texts("SELECT tag_name FROM tags WHERE tag_id=8;"), QStringList{"other"});
    QCOMPARE(texts("SELECT tag_name FROM tags WHERE tag_id=9;"), QStringList{"mine"});
    // The group link goes with the stored id.
    QCOMPARE(texts("SELECT tag_id FROM tag_group_links WHERE tag_group_id=3;"), QStringList{"9"});
}

void TestTag::unstoredTagTouchesNoOtherTag()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    Tag pending(sharedDatabase, 0);
    QCOMPARE(pending.id(), quint64(1));
    QVERIFY(addTag(1, QStringLiteral("other")));
    // The pending tag still believes its id is 1, which now belongs to another row. Deleting it
    // succeeds without touching the table, because a tag that was not stored has nothing to
    // delete.
    QVERIFY(pending.deleteFromDB());
    QCOMPARE(texts("SELECT tag_name FROM tags WHERE tag_id=1;"), QStringList{"other"});

    // A tag whose row cannot be stored changes no row.
    QVERIFY(run("CREATE TRIGGER refuseInsert BEFORE INSERT ON tags BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    RecordingPrompter prompter;
    Tag refused(sharedDatabase, 0);
    QVERIFY(!refused.setAttribute(Tag::Description, QStringLiteral("changed")));
    QVERIFY(!refused.isInDatabase());
    // The single empty description is that of the tag "other". It shows that no second row came
    // in, and that "changed" was not written to the row whose id the refused tag may have
    // forecast.
    QCOMPARE(texts("SELECT tag_description FROM tags;"), QStringList{""});
    // This constructor has no return value to report a refused insert with, so the caller has to
    // be ready for the exception.
    QVERIFY_EXCEPTION_THROWN(Tag(QStringLiteral("x"), sharedDatabase, 0), Tag::ErrorCreatingTag);
}

void TestTag::deletionThatFindsNoRowFails()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(5, "five") && addFile(1) && link(1, 5));
    Tag five(5, "five", QString(), 0);
    // The row went meanwhile; the links left behind stay until a real deletion.
    QVERIFY(run("DELETE FROM tags WHERE tag_id=5;"));
    // Deleting no row is not an SQL error, so the result has to come from whether a row was really
    // removed. The link 1-5 must still be there after the failure.
    QVERIFY(!five.deleteFromDB());
    QCOMPARE(texts("SELECT file_id || '-' || tag_id FROM file_tag;"), QStringList{"1-5"});
}

void TestTag::deletionRemovesWholeComponentPathsAndDependents()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(7, "seven") && addTag(3, "three") && addTag(17, "seventeen"));
    QVERIFY(addFile(1) && addFile(2) && link(1, 7) && link(2, 7) && link(2, 3));
    DatabaseFixture rows(sharedDatabase);
    // The first four paths have 7 as a component between dots and must go, wherever in the path it
    // stands. In 17.3, 3.71 and 70 the digit is only part of a longer id, so a plain text search
    // for 7 would remove too much.
    for (const char* path : {"7", "3.7", "3.7.9", "7.2", "17.3", "3.71", "70"})
        QVERIFY(rows.addRelationship(QString(path)));
    QVERIFY(groupLink(7, 1) && groupLink(3, 1));
    // Node 10 (tag 7) has the child node 11 (tag 3) below the root node 5.
    QVERIFY(rows.addNodeRow(5, 17, 1) && rows.addNodeRow(10, 7, 1) && rows.addNodeRow(11, 3, 1));
    // The nodes form the chain 5 > 10 > 11, with the node of the deleted tag in the middle.
    QVERIFY(rows.linkNode(5, 10) && rows.linkNode(10, 11));
    // A view shows the files of tag 7; they leave it when the tag goes.
    ContentsModel shown(nullptr, nullptr);
    shown.query(QStringLiteral("SELECT DISTINCT * FROM files AS t0 WHERE t0.file_id IN "
                               "(SELECT file_id FROM file_tag WHERE tag_id=7);"));
    // The view must hold files 1 and 2 before the deletion, or the final check for an empty view
    // would prove nothing.
    QTRY_COMPARE(shown.rowIds().size(), 2);

    Tag seven(7, "seven", QString(), 0);
    QVERIFY(seven.updateInUse());
    QVERIFY(seven.deleteFromDB());

    QCOMPARE(texts("SELECT relationship_path FROM tag_relationships;"), (QStringList{"17.3", "3.71", "70"}));
    QCOMPARE(number("SELECT COUNT(*) FROM tags WHERE tag_id=7;"), 0);
    // File 2 loses its link to tag 7 and keeps the one to tag 3.
    QCOMPARE(texts("SELECT file_id || '-' || tag_id FROM file_tag;"), QStringList{"2-3"});
    QCOMPARE(texts("SELECT tag_id FROM tag_group_links;"), QStringList{"3"});
    // Only node 10 carried tag 7. Its child 11 is not deleted with it but moves up to the parent,
    // so 5 > 10 > 11 becomes 5 > 11. The ids are sorted as text, which puts 11 before 5.
    QCOMPARE(texts("SELECT node_id FROM tb_nodes;"), (QStringList{"11", "5"}));
    QCOMPARE(texts("SELECT parent_id || '>' || child_id FROM tb_node_links;"), QStringList{"5>11"});
    // There is no waiting here: the view has to be empty by the time deleteFromDB() returns.
    QCOMPARE(shown.rowCount(), 0);
}

void TestTag::inUse_data()
{
    QTest::addColumn<QString>("use");
    QTest::addColumn<bool>("expected");
    QTest::newRow("linked to a file") << "INSERT INTO file_tag VALUES (1, 4);" << true;
    QTest::newRow("a node's tag") << "INSERT INTO tb_nodes VALUES (9, 4, 1, 0);" << true;
    // Here 4 is the middle component, with no file and no node using the tag. A path alone is
    // enough to count as use.
    QTest::newRow("only in a relationship path") << "INSERT INTO tag_relationships VALUES ('2.4.6');" << true;
    // 41 contains the digit 4 but is another tag, so tag 4 counts as unused.
    QTest::newRow("a path with a longer id") << "INSERT INTO tag_relationships VALUES ('2.41');" << false;
    QTest::newRow("nothing") << QString() << false;
}

void TestTag::inUse()
{
    QFETCH(QString, use);
    QFETCH(bool, expected);
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(4, "four") && addFile(1));
    if (!use.isEmpty())
        QVERIFY(run(use));
    Tag four(4, "four", QString(), 0);
    QCOMPARE(four.updateInUse(), expected);
    // A tag that is not in use can be deleted too. The path 2.41 has to survive that, hence the
    // one row expected in that case and none when nothing was inserted.
    if (!expected) {
        QVERIFY(four.deleteFromDB());
        QCOMPARE(number("SELECT COUNT(*) FROM tags;"), 0);
        QCOMPARE(number("SELECT COUNT(*) FROM tag_relationships;"), use.isEmpty() ? 0 : 1);
    }
}

void TestTag::refusedChangeChangesNothing_data()
{
    QTest::addColumn<int>("type");
    QTest::newRow("name") << int(Tag::Name);
    QTest::newRow("description") << int(Tag::Description);
}

void TestTag::refusedChangeChangesNothing()
{
    QFETCH(int, type);
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(run("INSERT INTO tags VALUES (5, 'old', 'described', 0, NULL);"));
    // The trigger aborts every update of the table, so one trigger serves both the name row and
    // the description row.
    QVERIFY(run("CREATE TRIGGER refuse BEFORE UPDATE ON tags BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // This path gives the relationship tree a node that shows tag 5. Without it no redraw could
    // happen, and the zero counts below would mean nothing.
    QVERIFY(run("INSERT INTO tag_relationships VALUES ('5');"));
    TRmodel relationships(nullptr, sharedDatabase);
    QSignalSpy redrawn(&relationships, &QAbstractItemModel::dataChanged);
    RecordingPrompter prompter;
    Tag tag(5, "old", "described", 0);
    QVERIFY(!tag.setAttribute(type, QStringLiteral("new")));
    // The object in memory must keep its old values as well. Otherwise the tag would show a name
    // that the database does not have.
    QCOMPARE(tag.data(Tag::Name).toString(), QStringLiteral("old"));
    QCOMPARE(tag.data(Tag::Description).toString(), QStringLiteral("described"));
    QCOMPARE(texts("SELECT tag_name || '/' || tag_description FROM tags;"), QStringList{"old/described"});
    QCOMPARE(redrawn.count(), 0);
    // An attribute that cannot be set is refused too.
    QVERIFY(!tag.setAttribute(Tag::FileCount, QStringLiteral("12")));

    // A tag whose row has gone: the update touches no row and fails.
    QVERIFY(run("DROP TRIGGER refuse;"));
    QVERIFY(run("DELETE FROM tags;"));
    // An update that matches no row is no SQL error, so setAttribute() has to look at more than
    // the success of the statement.
    QVERIFY(!tag.setAttribute(type, QStringLiteral("new")));
    QCOMPARE(redrawn.count(), 0);
}

void TestTag::firstAttributeStoresEmptyTag()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    Tag tag(sharedDatabase, 0);
    // The creation date is fixed when the object is made, and the row stored later must carry that
    // same second.
    const uint created = uint(tag.data(Tag::CreationDate).toDateTime().toSecsSinceEpoch());
    QVERIFY(tag.setAttribute(Tag::Description, QStringLiteral("about it")));
    // The brackets make the empty name visible. They also show that it is stored as empty text:
    // joining a NULL with || would make the whole value NULL.
    QCOMPARE(texts("SELECT '[' || tag_name || ']' || tag_description FROM tags WHERE tag_id=1;"), QStringList{"[]about it"});
    QCOMPARE(number("SELECT creation_date FROM tags WHERE tag_id=1;"), qlonglong(created));
    QCOMPARE(number("SELECT COUNT(*) FROM tags WHERE created_by IS NULL;"), 1);
    // The relationship tree redraws the nodes of the renamed tag, and shows the new name.
    QVERIFY(run("INSERT INTO tag_relationships VALUES ('1');"));
    TRmodel relationships(nullptr, sharedDatabase);
    QSignalSpy redrawn(&relationships, &QAbstractItemModel::dataChanged);
    QVERIFY(tag.setAttribute(Tag::Name, QStringLiteral("named")));
    // The tree has a single node for this tag, so one signal is expected, and its first argument
    // is the index of that node.
    QCOMPARE(redrawn.count(), 1);
    QCOMPARE(redrawn.first().first().value<QModelIndex>(), relationships.index(0, 0));
    QCOMPARE(relationships.index(0, 0).data().toString(), QStringLiteral("named"));
    // The second setAttribute() updates the row that the first one inserted.
    QCOMPARE(number("SELECT COUNT(*) FROM tags;"), 1);
    QCOMPARE(tag.data(Tag::Name).toString(), QStringLiteral("named"));
    QVERIFY(!tag.data(99).isValid());
}

void TestTag::fileCountIsLive()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(2, "two"));
    for (id file = 1; file <= 4; ++file)
        QVERIFY(addFile(file));
    QVERIFY(link(1, 2) && link(2, 2) && link(3, 2));
    // The tag is made after three files are linked to it. The same object must report 4 once file
    // 4 is linked, so the number cannot be kept from an earlier call.
    Tag tag(2, "two", QString(), 0);
    QCOMPARE(tag.data(Tag::FileCount).toULongLong(), 3ULL);
    QVERIFY(link(4, 2));
    QCOMPARE(tag.data(Tag::FileCount).toULongLong(), 4ULL);
}

void TestTag::failingNodeRemovalKeepsThatTagWhole()
{
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(1, "a") && addTag(2, "b") && addFile(1) && addFile(2));
    QVERIFY(link(1, 1) && link(1, 2) && link(2, 2));
    DatabaseFixture rows(sharedDatabase);
    QVERIFY(rows.addRelationship("1.2") && rows.addRelationship("2"));
    QVERIFY(groupLink(2, 4));
    // Two nodes use tag b, so the deletion gets through one of them before the trigger stops it at
    // 21.
    QVERIFY(rows.addNodeRow(20, 2, 1) && rows.addNodeRow(21, 2, 1));
    // The removal of the second node of tag b fails, after the first one went.
    QVERIFY(run("CREATE TRIGGER refuseNode BEFORE DELETE ON tb_nodes WHEN old.node_id = 21 "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    RecordingPrompter prompter;
    // The answer has to be queued before deleteTags() asks whether tags in use may go.
    prompter.standardAnswers.enqueue(QMessageBox::Ok);
    TagModel model(nullptr, sharedDatabase);
    QCOMPARE(model.rowCount(), 2);
    // Both tags are in use, yet one box covers them all. Each deletion then stands for itself, so
    // the failure of b does not bring a back.
    model.deleteTags({model.index(0, 0), model.index(1, 0)});
    QCOMPARE(prompter.count(), 1);
    QCOMPARE(prompter.all().first().title, QStringLiteral("Tags In Use"));

    // Tag a is gone with its link and the path through it; tag b is whole.
    QCOMPARE(texts("SELECT tag_name FROM tags;"), QStringList{"b"});
    QCOMPARE(texts("SELECT file_id || '-' || tag_id FROM file_tag;"), (QStringList{"1-2", "2-2"}));
    // The path 1.2 went because it contains tag a, although it names tag b as well.
    QCOMPARE(texts("SELECT relationship_path FROM tag_relationships;"), QStringList{"2"});
    QCOMPARE(texts("SELECT tag_id FROM tag_group_links;"), QStringList{"2"});
    // Node 20 was already deleted when node 21 refused. Its presence here shows that the whole
    // deletion of tag b was rolled back.
    QCOMPARE(texts("SELECT node_id FROM tb_nodes;"), (QStringList{"20", "21"}));
    QCOMPARE(model.rowCount(), 1);
}

void TestTag::serverIdsAndDeletion()
{
    ServerDatabase db;
    TOVIK_REQUIRE_PG(db.server);
    QVERIFY(db.ok());
    Tag first(QStringLiteral("first"), sharedDatabase, 0);
    Tag second(sharedDatabase, 0);
    // On the server an unstored tag also has its id at once, and it differs from that of a stored
    // tag.
    QVERIFY(first.id() != 0 && second.id() != 0 && first.id() != second.id());
    QVERIFY(second.setAttribute(Tag::Name, QStringLiteral("second")));
    QCOMPARE(texts("SELECT tag_name FROM tags;"), (QStringList{"first", "second"}));

    QVERIFY(addFile(1) && link(1, first.id()));
    QVERIFY(run(QStringLiteral("INSERT INTO tb_nodes (node_id, tag_id, tr_options, inverted) VALUES (30, %1, 1, 0);")
                    .arg(first.id())));
    // Outside any transaction, a failing node removal undoes everything of the deletion.
    QVERIFY(run("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
                "LANGUAGE plpgsql;"));
    QVERIFY(run("CREATE TRIGGER refuseNode BEFORE DELETE ON tb_node_links FOR EACH ROW EXECUTE FUNCTION refuse();"));
    // A row trigger fires only for rows that are really deleted, so node 30 needs a link for the
    // refusal to happen.
    QVERIFY(run(QStringLiteral("INSERT INTO tb_node_links (parent_id, child_id, browsing_tree_id) VALUES (0, 30, 0);")));
    RecordingPrompter prompter;
    // The refusal comes while the node is being removed. The node, the file link and the tag row
    // must all still be there afterwards.
    QVERIFY(first.deleteFromDB() == false);
    QCOMPARE(number("SELECT COUNT(*) FROM tb_nodes;"), 1);
    QCOMPARE(number("SELECT COUNT(*) FROM file_tag;"), 1);
    QCOMPARE(texts("SELECT tag_name FROM tags;"), (QStringList{"first", "second"}));
    QVERIFY(run("DROP TRIGGER refuseNode ON tb_node_links;"));
    // The failed attempt leaves the object usable: the same tag can be deleted once the trigger is
    // gone.
    QVERIFY(first.deleteFromDB());
    QCOMPARE(texts("SELECT tag_name FROM tags;"), QStringList{"second"});
    QCOMPARE(number("SELECT COUNT(*) FROM file_tag;"), 0);
    QCOMPARE(number("SELECT COUNT(*) FROM tb_nodes;"), 0);
}

void TestTag::nameStoredFoldsEveryLetter_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");
    QTest::newRow("ASCII case") << "Holiday" << "hOLIDAY" << true;
    // The pair is Öl and öl. The lower() built into SQLite folds ASCII letters only, so comparing
    // its results would not find this name.
    QTest::newRow("a letter other than ASCII") << QString::fromUtf8("\xc3\x96l") << QString::fromUtf8("\xc3\xb6l")
                                               << true;
    QTest::newRow("other letters only") << QString::fromUtf8("\xc3\x96l") << "Ol" << false;
    // The literal is split because the e of "eks" is a hex digit and would otherwise be read as
    // part of the escape before it.
    QTest::newRow("the Kelvin sign folds to k") << QString::fromUtf8("\xe2\x84\xaa" "eks") << "KEKS" << true;
    QTest::newRow("the long s folds to s") << QString::fromUtf8("\xc5\xbfoup") << "SOUP" << true;
    // Sigma has one capital and two small forms, one of them for the end of a word. All three must
    // count as the same letter.
    QTest::newRow("final and other sigma") << QString::fromUtf8("\xce\xa3\xce\xb1\xcf\x82")
                                           << QString::fromUtf8("\xcf\x83\xce\x91\xce\xa3") << true;
    // Each of the nine letters has a small and a capital form, which makes at least 2^9 = 512
    // spellings. The name must still be found when there are too many to list.
    QTest::newRow("too many spellings: names of the length")
        << QString::fromUtf8("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa4\xc3\xb6\xc3\xbc")
        << QString::fromUtf8("\xc3\x84\xc3\x96\xc3\x9c\xc3\x84\xc3\x96\xc3\x9c\xc3\x84\xc3\x96\xc3\x9c")
        << true;
    // Full case folding turns the sharp s into "ss", so the folded name is longer than the name
    // itself.
    QTest::newRow("a letter that folds longer") << QString::fromUtf8("stra\xc3\x9f" "e")
                                                << QString::fromUtf8("STRA\xc3\x9f" "E") << true;
    // In an SQL LIKE pattern the underscore would match the X. Names must be compared letter by
    // letter.
    QTest::newRow("wildcards are letters") << "tag_1" << "tagX1" << false;
}

void TestTag::nameStoredFoldsEveryLetter()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, found);
    LocalDatabase db;
    QVERIFY(db.ok());
    QVERIFY(addTag(5, stored));
    // The extra names must not match what is asked for, and they fill the table so that using the
    // index is worthwhile for the query planner.
    for (int i = 0; i < 50; ++i)
        QVERIFY(addTag(100 + i, QStringLiteral("other %1").arg(i)));
    QCOMPARE(Tag::nameStored(sharedDatabase, asked), found);
    // The last argument names a tag to leave out of the check, so a tag does not conflict with its
    // own name. Tag 5 is the only match, so nothing is found.
    QCOMPARE(Tag::nameStored(sharedDatabase, asked, 5), false);
    // The candidates come through the index of lower(tag_name), not from every name.
    QVERIFY(run("ANALYZE;"));
    // The statement is built for two spellings, and three values are bound: the two spellings and
    // then the id to leave out. 0 leaves out no tag of this table.
    QSqlQuery plan = sharedDatabase->query("EXPLAIN QUERY PLAN " + Tag::nameCheckStatement(2), true,
                                           {asked, stored, qlonglong(0)});
    QStringList steps;
    if (plan.isValid()) {
        do {
            // The last column of a query plan row holds the readable description of the step.
            steps << plan.value(plan.record().count() - 1).toString();
        } while (plan.next());
    }
    plan.finish();
    // The joined steps are also the failure message, so a changed plan can be read straight from
    // the test output.
    QVERIFY2(steps.join(" | ").contains("USING INDEX tags_lower_name_idx"), qPrintable(steps.join(" | ")));
}

TOVIK_TEST_MAIN(TestTag)
#include "tst_tag.moc"
