/*
 * Compares the SQL text and the readable description built from required, excluded and any-of tag
 * ids with literal strings, so even a changed space or alias fails a test. The worked texts hand
 * the ids straight to buildContentsQuery, while the tests of widening, join order and descriptions
 * first fill a LocalBrowsingDatabase, because those results depend on stored rows. A small tree
 * built by hand covers the step before the query, where the path from a node up to the top becomes
 * the pair of required and excluded lists.
 */
#include "testmain.h"

#include "browsing/contentsquery.h"
#include "browsing/everythingnode.h"
#include "browsing/tbnode.h"
#include "browsing/trmodel.h"
#include "browsingfixture.h"

class TestContentsQuery : public QObject
{
    Q_OBJECT
private slots:
    void workedTexts_data()
    {
        QTest::addColumn<idList>("required");
        QTest::addColumn<idList>("excluded");
        QTest::addColumn<idList>("anyOf");
        QTest::addColumn<bool>("relationships");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one required") << idList{5} << idList{} << idList{} << false
                                      << "SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE "
                                         "t0.file_id=t1.file_id AND t1.tag_id = 5;";
        // Two tags need two aliases of file_tag, since one row holds one tag_id and could not
        // equal both 5 and 7. The last condition then ties both rows to the same file.
        QTest::newRow("two required")
            << idList{5, 7} << idList{} << idList{} << false
            << "SELECT DISTINCT * FROM files AS t0, file_tag AS t1, file_tag AS t2 WHERE t0.file_id=t1.file_id AND "
               "t1.tag_id = 5 AND t2.tag_id = 7 AND t1.file_id=t2.file_id;";
        // The tag rows are linked as a chain, so three tags give two links, t1 to t2 and t2 to t3,
        // and t0 is joined to t1 alone.
        QTest::newRow("three required")
            << idList{5, 7, 9} << idList{} << idList{} << false
            << "SELECT DISTINCT * FROM files AS t0, file_tag AS t1, file_tag AS t2, file_tag AS t3 WHERE "
               "t0.file_id=t1.file_id AND t1.tag_id = 5 AND t2.tag_id = 7 AND t3.tag_id = 9 AND "
               "t1.file_id=t2.file_id AND t2.file_id=t3.file_id;";
        // Aliases start again at t1 after EXCEPT, because each SELECT has a scope of its own.
        QTest::newRow("required and excluded")
            << idList{5} << idList{7} << idList{} << false
            << "SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE t0.file_id=t1.file_id AND t1.tag_id = 5 "
               "EXCEPT SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE t1.file_id=t0.file_id AND "
               "t1.tag_id = 7;";
        // Each excluded tag adds one EXCEPT branch, in list order: 7 first, then 8.
        QTest::newRow("two excluded")
            << idList{5} << idList{7, 8} << idList{} << false
            << "SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE t0.file_id=t1.file_id AND t1.tag_id = 5 "
               "EXCEPT SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE t1.file_id=t0.file_id AND "
               "t1.tag_id = 7 EXCEPT SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE "
               "t1.file_id=t0.file_id AND t1.tag_id = 8;";
        // With nothing required the first SELECT does not join file_tag, so files without a tag
        // row belong to the set that the exclusion starts from.
        QTest::newRow("only excluded")
            << idList{} << idList{7} << idList{} << false
            << "SELECT DISTINCT * FROM files AS t0 EXCEPT SELECT DISTINCT * FROM files AS t0, file_tag AS t1 "
               "WHERE t1.file_id=t0.file_id AND t1.tag_id = 7;";
        // Aliases run on across the UNION, t1 and then t2. With relationships on, the condition is
        // written as IN even when the list holds just the tag itself.
        QTest::newRow("any-of, relationships on")
            << idList{} << idList{} << idList{5, 7} << true
            << "SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE t1.tag_id IN (5) AND "
               "t0.file_id=t1.file_id UNION SELECT DISTINCT * FROM files AS t0, file_tag AS t2 WHERE "
               "t2.tag_id IN (7) AND t0.file_id=t2.file_id;";
        // The derived table of the any-of part carries a name, which PostgreSQL requires.
        QTest::newRow("required and any-of")
            << idList{3} << idList{} << idList{5, 7} << false
            << "SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE t0.file_id=t1.file_id AND t1.tag_id = 3 "
               "INTERSECT SELECT DISTINCT file_id FROM (SELECT DISTINCT * FROM files AS t0, file_tag AS t1 WHERE "
               "t1.tag_id = 5 AND t0.file_id=t1.file_id UNION SELECT DISTINCT * FROM files AS t0, file_tag AS t2 "
               "WHERE t2.tag_id = 7 AND t0.file_id=t2.file_id ) AS anyof;";
    }
    void workedTexts()
    {
        QFETCH(idList, required);
        QFETCH(idList, excluded);
        QFETCH(idList, anyOf);
        QFETCH(bool, relationships);
        QFETCH(QString, expected);
        // The pair holds the required ids first and the excluded ids second. The any-of list comes
        // last, after the flag, unlike the order of the data columns.
        const QString text = buildContentsQuery(qMakePair(required, excluded), relationships, anyOf);
        QCOMPARE(text, expected);
        // One textual replacement of "*" makes an id query of the whole text.
        QCOMPARE(text.count(QLatin1Char('*')), text.count(QStringLiteral("SELECT DISTINCT *")));
    }

    void relationshipsWidenEveryTagOfThePath()
    {
        // The relationship tree widens a tag: each tag after the tags below it.
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        // Each value is a path of tag ids from the top of a relationship tree, so 5.12.13 puts 13
        // below 12 and 12 below 5. Tag 12 also stands below 40.
        for (const char* path : {"5", "5.12", "5.12.13", "40", "40.12"})
            QVERIFY(local.exec(QStringLiteral("INSERT INTO tag_relationships VALUES ('%1');").arg(path)));
        TRmodel relationships(nullptr, local.db);
        QCOMPARE(tagCondition(5, true), QStringLiteral("IN (13, 12, 5)"));
        // With relationships off, the tags 12 and 13 below 5 play no part.
        QCOMPARE(tagCondition(5, false), QStringLiteral("= 5"));
        // A tag in two trees: the subtrees of both nodes, each tag once.
        QCOMPARE(tagCondition(12, true), QStringLiteral("IN (12, 13)")); // the newer node first
        // A tag in no tree stands for itself.
        QCOMPARE(tagCondition(9, true), QStringLiteral("IN (9)"));
    }

    void rarestTagJoinsFirstOnALocalDatabase()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        // Tag 5 ends up on three files and tag 7 on one, which makes 7 the rarer tag although the
        // list below names it second.
        for (id f = 1; f <= 3; ++f)
            QVERIFY(local.rows().link(f, 5));
        QVERIFY(local.rows().link(1, 7));
        QCOMPARE(buildContentsQuery(qMakePair(idList{5, 7}, idList{}), false),
                 QStringLiteral("SELECT DISTINCT * FROM files AS t0, file_tag AS t1, file_tag AS t2 WHERE "
                                "t0.file_id=t1.file_id AND t1.tag_id = 7 AND t2.tag_id = 5 AND t1.file_id=t2.file_id;"));
        // Equal counts keep the path order.
        QCOMPARE(buildContentsQuery(qMakePair(idList{8, 9}, idList{}), false),
                 QStringLiteral("SELECT DISTINCT * FROM files AS t0, file_tag AS t1, file_tag AS t2 WHERE "
                                "t0.file_id=t1.file_id AND t1.tag_id = 8 AND t2.tag_id = 9 AND t1.file_id=t2.file_id;"));
    }

    // A node's requirements gather its own tag and those of its ancestors, topmost first. An
    // inverted node puts its tag in the excluded list, so brown gives 1 and 3 as required and 2 as
    // excluded.
    void nodePathRequirements()
    {
        EverythingNode all(nullptr, nullptr);
        // The arguments are the parent, the tag id, the node id and the inverted flag. Tag and
        // node ids differ here, so a result with 11 to 13 would show that the wrong id was taken.
        TBnode* animals = new TBnode(&all, 1, 11, false);
        TBnode* dogs = new TBnode(animals, 2, 12, true);
        TBnode* brown = new TBnode(dogs, 3, 13, false);
        // The qualified call runs Node's own appendChild and no override of a derived class.
        all.Node::appendChild(animals);
        animals->Node::appendChild(dogs);
        dogs->Node::appendChild(brown);
        QCOMPARE(brown->tagRequirements(), qMakePair(idList{1, 3}, idList{2}));
        QCOMPARE(dogs->tagRequirements(), qMakePair(idList{1}, idList{2}));
        QCOMPARE(animals->tagRequirements(), qMakePair(idList{1}, idList{}));
    }

    void descriptions_data()
    {
        QTest::addColumn<idList>("required");
        QTest::addColumn<idList>("excluded");
        QTest::addColumn<idList>("anyOf");
        QTest::addColumn<QString>("expected");
        // tags: 1 animals, 2 pets, 3 dogs, 4 cats, 5 birds, 6 a name with markup
        QTest::newRow("required and excluded")
            << idList{1, 2} << idList{3} << idList{} << " animals <i>and</i>  pets, <i>without:</i>  dogs ";
        QTest::newRow("required and any-of")
            << idList{2} << idList{} << idList{4, 5} << " pets <i>and</i> ( cats <i>or</i>  birds)";
        QTest::newRow("excluded alone") << idList{} << idList{3} << idList{} << "<i>without:</i>  dogs ";
        // The description carries italic markup of its own, so the angle brackets and the
        // ampersand in the name of tag 6 must come back as entities to be shown as text.
        QTest::newRow("markup in a name is text")
            << idList{6} << idList{} << idList{} << " &lt;b&gt;bold&lt;/b&gt; &amp; co";
        // Tag 99 is not among the six that descriptions() adds, so just the space written before a
        // name is left.
        QTest::newRow("unknown tag has an empty name") << idList{99} << idList{} << idList{} << " ";
    }
    void descriptions()
    {
        LocalBrowsingDatabase local;
        QVERIFY(local.isReady());
        const QStringList names{"animals", "pets", "dogs", "cats", "birds", "<b>bold</b> & co"};
        // List positions start at 0 and tag ids at 1, so pets at position 1 becomes tag 2, as the
        // rows above expect.
        for (int i = 0; i < names.size(); ++i)
            QVERIFY(local.addTag(id(i + 1), names.at(i)));
        QFETCH(idList, required);
        QFETCH(idList, excluded);
        QFETCH(idList, anyOf);
        QFETCH(QString, expected);
        QCOMPARE(describeTagRequirements(qMakePair(required, excluded), anyOf), expected);
    }
};

TOVIK_TEST_MAIN(TestContentsQuery)
#include "tst_contentsquery.moc"
