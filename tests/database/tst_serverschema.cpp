/*
 * Runs statements against a PostgreSQL test database and reads back the outcome: columns, ids,
 * accepted and refused rows, and above all the date by which one user notices another's change.
 * Two connections live from initTestCase to cleanupTestCase, writer for changes and reader for
 * what others see; functions that need their own open them, and cleanup closes those. The database
 * is shared by the functions in turn, so rows that are neither rolled back nor deleted are there
 * for the next one. Where a failed statement should end the test, it runs through EXEC.
 */
#include "testmain.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <memory>

#include "database/database.h"
#include "pgtestdatabase.h"

// The server schema (src/database/serverschema.sql), as scripts/with-postgres.sh applies
// it to the template database, checked on a fresh copy.
class TestServerSchema : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void localTablesHaveTheSameColumns();
    void serverTablesAndColumns();
    void sequencesGiveIds_data();
    void sequencesGiveIds();
    void constraints_data();
    void constraints();
    void browsingTrees();
    void writeProbeIsAccepted();
    void versionRows();
    void changeRaisesModificationDate_data();
    void changeRaisesModificationDate();
    void rolledBackChangeLeavesModificationDate();
    void statementChangingNoRowLeavesModificationDate_data();
    void statementChangingNoRowLeavesModificationDate();
    void longTransactionNeitherBlocksNorHidesItsChange();
    void changeIsNotedOnceWhateverTheRows_data();
    void changeIsNotedOnceWhateverTheRows();

private:
    QSqlDatabase openConnection();
    QStringList serverColumns(const QString& table);
    QVariant latestChange(QSqlDatabase connection);
    void exec(QSqlDatabase connection, const QString& statement);

    std::unique_ptr<PgTestDatabase> db;
    QStringList connectionNames;   // of the connections of one test function
    QString writerName, readerName; // two connections for the whole test case
    // The handle is looked up by name at each call and not kept as a member, since a kept copy
    // would still be in use when removeDatabase runs. The false returns the connection as it is
    // instead of opening it again.
    QSqlDatabase writer() const { return QSqlDatabase::database(writerName, false); }
    QSqlDatabase reader() const { return QSqlDatabase::database(readerName, false); }
};

// QVERIFY2 inside exec returns from exec only, and the test would go on after a failed statement.
// The macro looks at the failure flag and returns from the test too, so it fits void functions
// alone. The do-while makes it one statement, usable as the body of a for or if without braces.
#define EXEC(connection, statement)                                                \
    do {                                                                           \
        exec(connection, statement);                                               \
        if (QTest::currentTestFailed())                                            \
            return;                                                                \
    } while (false)

void TestServerSchema::initTestCase()
{
    db = std::make_unique<PgTestDatabase>();
    TOVIK_REQUIRE_PG(*db);
    // The first two names recorded become writer and reader. Taking them off the list keeps
    // cleanup, which runs after each test function, from closing them after the first.
    QVERIFY(openConnection().isOpen());
    QVERIFY(openConnection().isOpen());
    writerName = connectionNames.at(0);
    readerName = connectionNames.at(1);
    connectionNames.clear();
}

// Each test function's connections end with it.
void TestServerSchema::cleanup()
{
    for (const QString& name : connectionNames) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    connectionNames.clear();
}

void TestServerSchema::cleanupTestCase()
{
    // Puts the two long-lived names back on the list so that cleanup closes them as well. The
    // database goes last, after its connections.
    connectionNames << writerName << readerName;
    cleanup();
    db.reset();
}

// Gives back a closed connection with a warning if connecting fails, so callers check isOpen or
// run into their first statement. The name is recorded before the attempt, so cleanup removes a
// failed connection too.
QSqlDatabase TestServerSchema::openConnection()
{
    // Counts through the whole run, so no name is used twice and no open connection is replaced:
    // the shared two take 0 and 1, later ones 2, 3 and so on.
    static int counter = 0;
    const QString name = QStringLiteral("serverschema_%1").arg(counter++);
    connectionNames << name;
    QSqlDatabase c = PgTestDatabase::addConnection(db->details(), name);
    if (!c.isOpen())
        qWarning("cannot connect: %s", qPrintable(c.lastError().text()));
    return c;
}

void TestServerSchema::exec(QSqlDatabase connection, const QString& statement)
{
    QSqlQuery q(connection);
    QVERIFY2(q.exec(statement), qPrintable(statement + ": " + q.lastError().text()));
}

// A failed query returns the server's error as the only element, so it shows up in the
// comparison's output. A table that does not exist gives an empty list.
QStringList TestServerSchema::serverColumns(const QString& table)
{
    QSqlQuery q(reader());
    q.prepare(QStringLiteral("SELECT column_name FROM information_schema.columns "
                             "WHERE table_schema = current_schema() AND table_name = ? "
                             "ORDER BY ordinal_position"));
    q.addBindValue(table);
    if (!q.exec())
        return {q.lastError().text()};
    QStringList columns;
    while (q.next())
        columns << q.value(0).toString();
    return columns;
}

// A failed query gives an invalid value, and max over an empty table gives null; neither converts
// to a valid date. Read outside a transaction, each call sees what is committed by then.
QVariant TestServerSchema::latestChange(QSqlDatabase connection)
{
    QSqlQuery q(connection);
    if (!q.exec(QStringLiteral("SELECT max(last_date) FROM tables_modification_date")) || !q.next())
        return QVariant();
    return q.value(0);
}

// Every table of a new local database exists on the server with the same columns in the
// same order (the program inserts some rows without a column list).
void TestServerSchema::localTablesHaveTheSameColumns()
{
    const QString localName = QStringLiteral("serverschema_local");
    QStringList localTables;
    QHash<QString, QStringList> localColumns;
    {
        QSqlDatabase local = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), localName);
        // An in-memory database lives only as long as its connection, so the tables are created
        // and read over the same one.
        local.setDatabaseName(QStringLiteral(":memory:"));
        QVERIFY(local.open());
        QVERIFY(Database::createTables(local));
        localTables = local.tables(QSql::Tables);
        for (const QString& table : localTables) {
            QSqlQuery q(local);
            QVERIFY(q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table)));
            // Field 1 of table_info is the column name. PostgreSQL folds unquoted names to lower
            // case, so the local spelling is lowered to match.
            while (q.next())
                localColumns[table] << q.value(1).toString().toLower();
        }
        local.close();
    }
    QSqlDatabase::removeDatabase(localName);
    // Without this count an empty table list would let the loop below pass without comparing
    // anything.
    QCOMPARE(localTables.size(), 21);

    for (const QString& table : localTables) {
        QStringList expected = localColumns.value(table);
        // The server can hold several trees, so its links carry the tree as an extra column. Being
        // last and having a default, it leaves inserts of the local columns valid.
        if (table == QLatin1String("tb_node_links"))
            expected << QStringLiteral("browsing_tree_id");
        QCOMPARE(serverColumns(table), expected);
    }
}

void TestServerSchema::serverTablesAndColumns()
{
    QCOMPARE(serverColumns(QStringLiteral("browsing_trees")),
             QStringList({"tree_id", "tree_name"}));
    QCOMPARE(serverColumns(QStringLiteral("tables_modification_date")),
             QStringList({"last_date", "writer"}));
    QCOMPARE(reader().tables(QSql::Tables).size(), 23);
}

void TestServerSchema::sequencesGiveIds_data()
{
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QString>("insert"); // an insert that leaves the id to its column default
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("idColumn");

    QTest::newRow("files") << "files_file_id_seq"
                           << "INSERT INTO files (file_name, file_size, addition_date, modification_date, id_code, load_id, storage_id, data_checksum, internal) VALUES ('a', 1, 0, 0, 'AAAAAAA', 0, 1, 0, 1)"
                           << "files" << "file_id";
    QTest::newRow("file_paths") << "file_paths_path_id_seq"
                                << "INSERT INTO file_paths (path, rel_path) VALUES ('/a', 'a')"
                                << "file_paths" << "path_id";
    QTest::newRow("tags") << "tags_tag_id_seq"
                          << "INSERT INTO tags (tag_name, creation_date) VALUES ('t', 0)"
                          << "tags" << "tag_id";
    QTest::newRow("tag_groups") << "tag_groups_tag_group_id_seq"
                                << "INSERT INTO tag_groups (name) VALUES ('g')"
                                << "tag_groups" << "tag_group_id";
    QTest::newRow("storage") << "storage_storage_id_seq"
                             << "INSERT INTO storage (data) VALUES ('\\x00ff'::bytea)"
                             << "storage" << "storage_id";
    QTest::newRow("storage_info") << "storage_info_storage_id_seq"
                                  << "INSERT INTO storage_info (continue_id) VALUES (0)"
                                  << "storage_info" << "storage_id";
    QTest::newRow("thumbnails") << "thumbnails_thumbnail_id_seq"
                                << "INSERT INTO thumbnails (thumbnail) VALUES ('\\x89'::bytea)"
                                << "thumbnails" << "thumbnail_id";
    QTest::newRow("tb_nodes") << "tb_nodes_node_id_seq"
                              << "INSERT INTO tb_nodes (tag_id, tr_options, inverted) VALUES (1, 0, 0)"
                              << "tb_nodes" << "node_id";
}

// Ids are drawn with nextval; a row inserted without an id takes the next one too.
void TestServerSchema::sequencesGiveIds()
{
    QFETCH(QString, sequence);
    QFETCH(QString, insert);
    QFETCH(QString, table);
    QFETCH(QString, idColumn);

    QSqlDatabase c = writer();
    QSqlQuery q(c);
    QVERIFY2(q.exec(QStringLiteral("SELECT nextval('%1')").arg(sequence)) && q.next(),
             qPrintable(q.lastError().text()));
    // Three draws in a row must be consecutive: if the first is 1, the second is 2 and the
    // inserted row gets 3. That needs a column default on this very sequence, a step of 1 and no
    // other session drawing in between.
    const qint64 first = q.value(0).toLongLong();
    QVERIFY(first > 0);
    QVERIFY(q.exec(QStringLiteral("SELECT nextval('%1')").arg(sequence)) && q.next());
    QCOMPARE(q.value(0).toLongLong(), first + 1);

    QVERIFY2(q.exec(insert + QStringLiteral(" RETURNING ") + idColumn) && q.next(),
             qPrintable(q.lastError().text()));
    QCOMPARE(q.value(0).toLongLong(), first + 2);
    EXEC(c, QStringLiteral("DELETE FROM %1").arg(table));
}

void TestServerSchema::constraints_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("accepted");

    // The markers are id code, storage id, checksum and internal. The valid row reads BBBBBBB, 1,
    // 5, 0, and the refused rows built from it change one value each.
    const QString file = QStringLiteral(
        "INSERT INTO files VALUES (9, 'n', 'd', 1, 0, 0, '%1', 0, %2, NULL, %3, %4)");
    QTest::newRow("valid file") << file.arg("BBBBBBB").arg(1).arg(5).arg(0) << true;
    QTest::newRow("storage_id 0") << file.arg("BBBBBBB").arg(0).arg(5).arg(0) << false;
    QTest::newRow("negative checksum") << file.arg("BBBBBBB").arg(1).arg(-1).arg(0) << false;
    // 5000000000 is above 4294967295, the largest unsigned 32-bit value, so the column needs a
    // wider type.
    QTest::newRow("checksum above 32 bits") << file.arg("BBBBBBB").arg(1).arg(Q_INT64_C(5000000000)).arg(1) << true;
    QTest::newRow("internal 2") << file.arg("BBBBBBB").arg(1).arg(5).arg(2) << false;
    QTest::newRow("id_code taken")
        << QStringLiteral("INSERT INTO files VALUES (7, 'n', 'd', 1, 0, 0, 'CCCCCCC', 0, 1, NULL, 1, 1); ")
               + file.arg("CCCCCCC").arg(1).arg(5).arg(0)
        << false;
    QTest::newRow("node 0") << "INSERT INTO tb_nodes VALUES (0, 1, 0, 0)" << false;
    QTest::newRow("empty relationship path") << "INSERT INTO tag_relationships VALUES ('')" << false;
    // Uniqueness covers child and tree together: child 5 twice in tree 0 is refused, once in tree
    // 0 and once in tree 3 is accepted.
    QTest::newRow("second parent in one tree")
        << "INSERT INTO tb_node_links VALUES (1, 5, 0); INSERT INTO tb_node_links VALUES (2, 5, 0)"
        << false;
    QTest::newRow("same child in two trees")
        << "INSERT INTO browsing_trees VALUES (3, 'other'); "
           "INSERT INTO tb_node_links VALUES (1, 5, 0); INSERT INTO tb_node_links VALUES (2, 5, 3)"
        << true;
    QTest::newRow("link into a tree that does not exist")
        << "INSERT INTO tb_node_links VALUES (1, 5, 77)" << false;
    QTest::newRow("duplicate tag link")
        << "INSERT INTO file_tag VALUES (1, 2); INSERT INTO file_tag VALUES (1, 2)" << false;
    const QString tag = QStringLiteral("INSERT INTO tags (tag_name, creation_date) VALUES ('%1', 0)");
    QTest::newRow("tag name twice, other letter case")
        << tag.arg("Trips") + "; " + tag.arg("tRIPS") << false;
    QTest::newRow("tag renamed to a name in use")
        << tag.arg("Trips") + "; " + tag.arg("Italy") + "; UPDATE tags SET tag_name='TRIPS' WHERE tag_name='Italy'"
        << false;
    QTest::newRow("unnamed tags") << tag.arg("") + "; " + tag.arg("") << true;
    // Compared as LIKE patterns these two would match each other, % standing for any run of
    // characters and _ for one. Both must be accepted, so names have to be compared as plain text.
    QTest::newRow("names that differ") << tag.arg("100%") + "; " + tag.arg("100_") << true;
    // Two hex digits make one byte, so this is a value of 100000 bytes.
    QTest::newRow("large blob")
        << "INSERT INTO storage VALUES (1, decode(repeat('ab', 100000), 'hex'))" << true;
}

void TestServerSchema::constraints()
{
    QFETCH(QString, statement);
    QFETCH(bool, accepted);

    QSqlDatabase c = writer();
    // Everything runs in one transaction that is rolled back, so data rows can use the same fixed
    // ids. After an error PostgreSQL refuses further statements until the rollback, hence the stop
    // at the first failure.
    QVERIFY(c.transaction());
    bool ran = true;
    QString error;
    for (const QString& part : statement.split(QStringLiteral("; "))) {
        QSqlQuery q(c);
        if (!q.exec(part)) {
            ran = false;
            error = q.lastError().text();
            break;
        }
    }
    QVERIFY(c.rollback());
    QVERIFY2(ran == accepted, qPrintable(error));
}

void TestServerSchema::browsingTrees()
{
    QSqlDatabase c = writer();
    QSqlQuery q(c);
    QVERIFY(q.exec(QStringLiteral("SELECT tree_id FROM browsing_trees")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toLongLong(), 0);
    QVERIFY(!q.next());

    // A new tree gets an id that the insert returns; links default to the default tree.
    q.prepare(QStringLiteral("INSERT INTO browsing_trees (tree_name) VALUES (?) RETURNING tree_id;"));
    // The apostrophe would end a quoted literal early; as a bound value it needs no escaping.
    q.addBindValue(QStringLiteral("Holiday's"));
    QVERIFY2(q.exec() && q.next(), qPrintable(q.lastError().text()));
    const qint64 tree = q.value(0).toLongLong();
    QVERIFY(tree > 0);
    // The same child goes into both trees, so the tree id of the one link left at the end tells
    // whose link was deleted.
    EXEC(c, QStringLiteral("INSERT INTO tb_node_links VALUES (0, 10, %1)").arg(tree));
    EXEC(c, QStringLiteral("INSERT INTO tb_node_links (parent_id, child_id) VALUES (0, 10)"));

    // Deleting a tree takes its links along, in either order of the two statements.
    EXEC(c, QStringLiteral("DELETE FROM browsing_trees WHERE tree_id=%1;").arg(tree));
    EXEC(c, QStringLiteral("DELETE FROM tb_node_links WHERE browsing_tree_id=%1;").arg(tree));
    QVERIFY(q.exec(QStringLiteral("SELECT browsing_tree_id FROM tb_node_links")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toLongLong(), 0);
    QVERIFY(!q.next());
    EXEC(c, QStringLiteral("DELETE FROM tb_node_links"));
}

// The write probe of an open: file_tag takes (0, 0), nothing refers to other tables.
void TestServerSchema::writeProbeIsAccepted()
{
    QSqlDatabase c = writer();
    QVERIFY(c.transaction());
    QSqlQuery q(c);
    QVERIFY2(q.exec(QStringLiteral("INSERT INTO file_tag VALUES(0,0);")), qPrintable(q.lastError().text()));
    QVERIFY(c.rollback());
    // Counting 0 relies on the functions before this one leaving file_tag empty: constraints rolls
    // its rows back.
    QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM file_tag")) && q.next());
    QCOMPARE(q.value(0).toInt(), 0);
}

void TestServerSchema::versionRows()
{
    QSqlQuery q(reader());
    QVERIFY(q.exec(QStringLiteral("SELECT * from tovik_version;")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("4.0.0"));
    QVERIFY(!q.next());
    QVERIFY(q.exec(QStringLiteral("SELECT version FROM scheme_version")));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("3.2.0"));
    QVERIFY(!q.next());
}

void TestServerSchema::changeRaisesModificationDate_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("tags") << "INSERT INTO tags (tag_name, creation_date) VALUES ('x', 0)";
    QTest::newRow("file_tag") << "INSERT INTO file_tag VALUES (3, 4)";
    QTest::newRow("files") << "INSERT INTO files VALUES (20, 'n', NULL, 1, 0, 0, 'DDDDDDD', 0, 1, NULL, 1, 1)";
    QTest::newRow("file_paths") << "INSERT INTO file_paths VALUES (5, '/p', 'p')";
    QTest::newRow("tag_groups") << "INSERT INTO tag_groups VALUES (5, 'g')";
    QTest::newRow("tag_group_links") << "INSERT INTO tag_group_links VALUES (1, 5)";
    QTest::newRow("tb_nodes") << "INSERT INTO tb_nodes VALUES (5, 1, 0, 0)";
    QTest::newRow("tb_node_links") << "INSERT INTO tb_node_links VALUES (0, 5, 0)";
    QTest::newRow("tb_autolinks") << "INSERT INTO tb_autolinks VALUES ('l', '/a', 'a')";
    QTest::newRow("tb_nodes_autolinks") << "INSERT INTO tb_nodes_autolinks VALUES ('l', 5)";
    QTest::newRow("tag_relationships") << "INSERT INTO tag_relationships VALUES ('1/2')";
    QTest::newRow("browsing_trees") << "UPDATE browsing_trees SET tree_name='Main' WHERE tree_id=0";
    QTest::newRow("thumbnails") << "INSERT INTO thumbnails VALUES (5, '\\x00'::bytea)";
    QTest::newRow("storage") << "INSERT INTO storage VALUES (5, '\\x00'::bytea)";
    QTest::newRow("storage_info") << "INSERT INTO storage_info VALUES (5, 0)";
    // Rows run in order and commit, and this one needs the file_tag row inserted above: a delete
    // that finds nothing is no change.
    QTest::newRow("delete") << "DELETE FROM file_tag";
    QTest::newRow("truncate") << "TRUNCATE tb_nodes_autolinks";
    // BEGIN and COMMIT are sent as statements of their own. The update sets every tag to y, which
    // unique names allow because x is the only tag at this point.
    QTest::newRow("several statements, one transaction")
        << "BEGIN; INSERT INTO file_tag VALUES (8, 8); UPDATE tags SET tag_name='y'; COMMIT";
}

// What one user changes shows, for everyone else, as a newer max(last_date).
void TestServerSchema::changeRaisesModificationDate()
{
    QFETCH(QString, change);

    const QVariant before = latestChange(reader());
    QVERIFY(before.toDateTime().isValid());
    for (const QString& part : change.split(QStringLiteral("; ")))
        EXEC(writer(), part);
    const QVariant after = latestChange(reader());
    QVERIFY(after.toDateTime().isValid());
    QVERIFY2(after.toDateTime() > before.toDateTime(),
             qPrintable(before.toString() + " -> " + after.toString()));

    // The table keeps the newest changes only, however many were made.
    QSqlQuery q(reader());
    QVERIFY(q.exec(QStringLiteral("SELECT count(*) FROM tables_modification_date")) && q.next());
    QVERIFY(q.value(0).toInt() >= 1);
    QVERIFY(q.value(0).toInt() <= 200);
}

// The write probe and other undone changes are no change.
void TestServerSchema::rolledBackChangeLeavesModificationDate()
{
    const QVariant before = latestChange(reader());

    QVERIFY(writer().transaction());
    EXEC(writer(), QStringLiteral("INSERT INTO file_tag VALUES(0,0);"));
    QVERIFY(writer().rollback());
    QCOMPARE(latestChange(reader()), before);

    // A change undone to a savepoint leaves no mark, a later change in the same
    // transaction still does.
    QVERIFY(writer().transaction());
    // The insert is undone, but the transaction still commits. A mark that outlived the rollback
    // to the savepoint would show here as a newer date.
    EXEC(writer(), QStringLiteral("SAVEPOINT s"));
    EXEC(writer(), QStringLiteral("INSERT INTO file_tag VALUES(1,1)"));
    EXEC(writer(), QStringLiteral("ROLLBACK TO SAVEPOINT s"));
    EXEC(writer(), QStringLiteral("RELEASE SAVEPOINT s"));
    QVERIFY(writer().commit());
    QCOMPARE(latestChange(reader()), before);

    // The first insert may already have set the transaction's note, which the rollback to the
    // savepoint takes back. The second must set it again and not rely on a memory of having done
    // so.
    QVERIFY(writer().transaction());
    EXEC(writer(), QStringLiteral("SAVEPOINT s"));
    EXEC(writer(), QStringLiteral("INSERT INTO file_tag VALUES(1,1)"));
    EXEC(writer(), QStringLiteral("ROLLBACK TO SAVEPOINT s"));
    EXEC(writer(), QStringLiteral("INSERT INTO file_tag VALUES(2,2)"));
    QVERIFY(writer().commit());
    QVERIFY(latestChange(reader()).toDateTime() > before.toDateTime());
    EXEC(writer(), QStringLiteral("DELETE FROM file_tag"));
}

void TestServerSchema::statementChangingNoRowLeavesModificationDate_data()
{
    QTest::addColumn<QString>("statement");
    // Each table with a column to set.
    const QList<QPair<QString, QString>> tables = {
        {"files", "file_name"},        {"file_paths", "path"},          {"file_tag", "tag_id"},
        {"tags", "tag_name"},          {"tag_groups", "name"},          {"tag_group_links", "tag_id"},
        {"tb_nodes", "tag_id"},        {"tb_node_links", "parent_id"},  {"tb_autolinks", "link_id"},
        {"tb_nodes_autolinks", "node_id"}, {"tag_relationships", "relationship_path"},
        {"browsing_trees", "tree_name"}, {"thumbnails", "thumbnail"},   {"storage", "data"},
        {"storage_info", "continue_id"}};
    for (const auto& [table, column] : tables) {
        QTest::addRow("delete from %s", qPrintable(table)) << QStringLiteral("DELETE FROM %1 WHERE false").arg(table);
        QTest::addRow("update of %s", qPrintable(table))
            << QStringLiteral("UPDATE %1 SET %2 = %2 WHERE false").arg(table, column);
    }
    // The pair 1, 1 is put there by the test before it runs this, so the SELECT yields nothing to
    // insert.
    QTest::newRow("insert if absent of a present row")
        << "INSERT INTO tag_group_links (tag_id, tag_group_id) SELECT 1, 1 WHERE NOT EXISTS "
           "(SELECT 1 FROM tag_group_links WHERE tag_id = 1 AND tag_group_id = 1)";
    QTest::newRow("blank group clean-up, nothing to clean")
        << "DELETE FROM tag_groups WHERE name = '' OR name IS NULL; "
           "DELETE FROM tag_group_links WHERE tag_group_id NOT IN (SELECT tag_group_id FROM tag_groups)";
}

// A statement that changes no row is no change: the others' next edit is not refused.
void TestServerSchema::statementChangingNoRowLeavesModificationDate()
{
    QFETCH(QString, statement);
    // On the first data row these two inserts can change the tables and be noted, so they come
    // before the date is read. Later they find their rows present.
    EXEC(writer(), QStringLiteral("INSERT INTO tag_groups (tag_group_id, name) SELECT 1, 'g' WHERE NOT EXISTS "
                                  "(SELECT 1 FROM tag_groups WHERE tag_group_id = 1)"));
    EXEC(writer(), QStringLiteral("INSERT INTO tag_group_links (tag_id, tag_group_id) SELECT 1, 1 WHERE NOT EXISTS "
                                  "(SELECT 1 FROM tag_group_links WHERE tag_id = 1 AND tag_group_id = 1)"));
    const QVariant before = latestChange(reader());
    QVERIFY(before.toDateTime().isValid());
    for (const QString& part : statement.split(QStringLiteral("; ")))
        EXEC(writer(), part);
    QCOMPARE(latestChange(reader()), before);
}

// A long transaction (adding many files) must not make other users wait, and its
// change must count as new when it commits, after others' changes were seen.
void TestServerSchema::longTransactionNeitherBlocksNorHidesItsChange()
{
    QSqlDatabase longWriter = openConnection();
    QSqlDatabase otherWriter = openConnection();
    QSqlDatabase reader = openConnection();
    // Should the other user have to wait, the statement fails rather than hangs.
    EXEC(otherWriter, QStringLiteral("SET statement_timeout = '10s'"));

    QVERIFY(longWriter.transaction());
    // The tag name differs from the other writer's: with the same name, the second insert would
    // wait at the unique index for the first transaction to end, whatever the change notes do.
    EXEC(longWriter, QStringLiteral("INSERT INTO tags (tag_name, creation_date) VALUES ('long', 0)"));

    EXEC(otherWriter, QStringLiteral("INSERT INTO tags (tag_name, creation_date) VALUES ('quick', 0)"));
    // Say long inserts at t1, and quick inserts and commits at t2, so seen is t2. If long were
    // dated t1, its commit would leave the maximum at t2 and go unnoticed, so its date must come
    // out later than t2.
    const QVariant seen = latestChange(reader);

    QVERIFY(longWriter.commit());
    const QVariant after = latestChange(reader);
    QVERIFY2(after.toDateTime() > seen.toDateTime(),
             qPrintable(seen.toString() + " -> " + after.toString()));
    EXEC(otherWriter, QStringLiteral("DELETE FROM tags"));
}

void TestServerSchema::changeIsNotedOnceWhateverTheRows_data()
{
    QTest::addColumn<QString>("fill");   // run and committed before
    QTest::addColumn<QString>("change"); // %1: how many rows it changes
    // The row count doubles as tag id: the run of 1 inserts (1, 1), the run of 400 inserts (1,
    // 400) to (400, 400), so the pairs do not collide.
    QTest::newRow("insert") << QString() << "INSERT INTO file_tag SELECT g, %1 FROM generate_series(1, %1) g";
    QTest::newRow("update") << "INSERT INTO tags (tag_name, creation_date) SELECT 't' || g, 0 FROM generate_series(1, 500) g"
                            << "UPDATE tags SET tag_description = 'd' WHERE tag_id IN (SELECT tag_id FROM tags LIMIT %1)";
    // The run of 1 deletes file 1, after which the test adds (1, -1). The run of 400 then deletes
    // files 2 to 400 and that pair, again exactly the number asked for.
    QTest::newRow("delete") << "INSERT INTO file_tag SELECT g, 2 FROM generate_series(1, 500) g"
                            << "DELETE FROM file_tag WHERE file_id <= %1";
}

// However many rows a transaction changes, it notes one change, and its statements call
// the server's change functions as often as a statement of one row does. (Calls are
// counted where the server counts the calls of procedural functions.)
void TestServerSchema::changeIsNotedOnceWhateverTheRows()
{
    QFETCH(QString, fill);
    QFETCH(QString, change);
    QSqlDatabase c = openConnection();
    QSqlQuery q(c);
    QVERIFY(q.exec(QStringLiteral("SELECT current_setting('track_functions')")) && q.next());
    const bool counted = q.value(0).toString() != QLatin1String("none");
    EXEC(c, QStringLiteral("DELETE FROM file_tag"));
    EXEC(c, QStringLiteral("DELETE FROM tags"));
    if (!fill.isEmpty())
        EXEC(c, fill);

    // Sums the calls of functions whose names begin with tovik_; the backslash keeps the
    // underscore from matching any character. A sum over no rows is null, hence coalesce. -1 marks
    // a failed query.
    const auto calls = [&c]() -> int {
        QSqlQuery count(c);
        if (!count.exec(QStringLiteral("SELECT coalesce(sum(calls), 0) FROM pg_stat_xact_user_functions "
                                       "WHERE funcname LIKE 'tovik\\_%'"))
            || !count.next())
            return -1;
        return count.value(0).toInt();
    };
    const auto notes = [this] {
        QSqlQuery count(reader());
        if (!count.exec(QStringLiteral("SELECT count(*) FROM tables_modification_date")) || !count.next())
            return -1;
        return count.value(0).toInt();
    };
    QList<int> callsOfOneStatement;
    for (const int rows : {1, 400}) {
        const int before = notes();
        QVERIFY(c.transaction());
        // The server's counts may hold calls of earlier transactions not yet passed on.
        const int earlier = calls();
        EXEC(c, change.arg(rows));
        const int after = calls();
        callsOfOneStatement << after - earlier;
        // A later changing statement of the same transaction calls nothing.
        EXEC(c, QStringLiteral("INSERT INTO file_tag SELECT g, -%1 FROM generate_series(1, %1) g").arg(rows));
        QCOMPARE(calls(), after);
        QVERIFY(c.commit());
        // Two statements and up to 800 rows leave one note.
        QCOMPARE(notes(), before + 1);
    }
    // Skips only here, so that the single note is checked on servers without call counts as well;
    // the counts compared in the loop are then 0 on both sides.
    if (!counted)
        QSKIP("the server does not count function calls (track_functions is none)");
    // Two zeros would be equal too, so the count must first be shown to be above 0.
    QVERIFY(callsOfOneStatement.first() > 0);
    QCOMPARE(callsOfOneStatement.last(), callsOfOneStatement.first());
}

TOVIK_TEST_MAIN(TestServerSchema)
#include "tst_serverschema.moc"
