#include "testmain.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "database/boundids.h"
#include "database/database.h"
#include "database/namedrows.h"
#include "pgtestdatabase.h"

// Ids handed to a statement as one bound value, and the statement that links the files a
// bound value selects to a tag, on a local database and on a server.
class TestBoundIds : public QObject
{
    Q_OBJECT

private slots:
    void conditionSelectsTheIds_data();
    void conditionSelectsTheIds();
    void linkingSelectedFiles_data();
    void linkingSelectedFiles();
    void serverLooksUpEachLinkByKey_data();
    void serverLooksUpEachLinkByKey();

private:
    // A local database (in folder) or a database of the test server (pg), with count files
    // (ids 1..count, odd ones internal) and the tags 1 and 2; null when it cannot be had.
    std::unique_ptr<Database> filled(bool server, int count);
    static qint64 number(Database* db, const QString& statement, const QVariantList& values = {});

    QTemporaryDir folder;
    int made = 0;
    std::unique_ptr<PgTestDatabase> pg;
};

std::unique_ptr<Database> TestBoundIds::filled(bool server, int count)
{
    std::unique_ptr<Database> db;
    if (server) {
        pg.reset(new PgTestDatabase);
        if (!pg->ok())
            return nullptr;
        db.reset(new Database(DBSpecifier(pg->details()), true));
    } else {
        const QString path = folder.filePath(QStringLiteral("ids-%1.tov").arg(++made));
        if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
            return nullptr;
        db.reset(new Database(DBSpecifier(path), true));
    }
    if (!db->isOpen() || !db->beginTransaction())
        return nullptr;
    bool ok = db->query(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                       "INSERT INTO files (file_id, file_name, file_description, file_size, "
                                       "addition_date, modification_date, id_code, load_id, storage_id, thumbnail_id, "
                                       "data_checksum, internal) SELECT i, 'f' || i, '', 1, 0, 0, 'C' || i, 0, i, 0, 0, "
                                       "i % 2 FROM n;")
                            .arg(count))
                  .isActive();
    for (int tag : {1, 2})
        ok = ok
            && db->query(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, created_by) "
                                        "VALUES (%1, ?, '', 0, 'test');")
                             .arg(tag),
                         true, {QStringLiteral("tag %1").arg(tag)})
                   .isActive();
    if (!ok || !db->commit())
        return nullptr;
    return db;
}

qint64 TestBoundIds::number(Database* db, const QString& statement, const QVariantList& values)
{
    QSqlQuery q = db->query(statement, true, values);
    return q.isValid() ? q.value(0).toLongLong() : -1;
}

void TestBoundIds::conditionSelectsTheIds_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<idList>("ids");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("internal");
    idList many;
    for (id file = 12000; file >= 1; --file)
        many << file;
    idList someAbsent{5, 20001, 6, 30000, 7};
    for (bool server : {false, true}) {
        const char* engine = server ? "server" : "local";
        QTest::addRow("%s: none", engine) << server << idList{} << 0 << 0;
        QTest::addRow("%s: one", engine) << server << idList{3} << 1 << 1;
        QTest::addRow("%s: twice the same", engine) << server << idList{4, 4, 5} << 2 << 1;
        QTest::addRow("%s: twelve thousand, descending", engine) << server << many << 12000 << 6000;
        QTest::addRow("%s: some not in the table", engine) << server << someAbsent << 3 << 2;
    }
}

// The condition selects exactly the listed ids that are rows, and the ids are bound, not
// written into the statement.
void TestBoundIds::conditionSelectsTheIds()
{
    QFETCH(bool, server);
    QFETCH(idList, ids);
    QFETCH(int, selected);
    QFETCH(int, internal);
    std::unique_ptr<Database> db = filled(server, 12000);
    if (server)
        TOVIK_REQUIRE_PG((*pg));
    QVERIFY(db);
    if (!server)
        QVERIFY(BoundIds::readsJson(db.get()));
    QVariantList values;
    const QString condition = BoundIds::condition(db.get(), QStringLiteral("file_id"), ids, &values);
    QCOMPARE(values.size(), ids.isEmpty() ? 0 : 1);
    QVERIFY(!condition.contains(QLatin1String("12000")));
    QCOMPARE(number(db.get(), QStringLiteral("SELECT COUNT(*) FROM files WHERE %1;").arg(condition), values),
             qint64(selected));
    QCOMPARE(number(db.get(), QStringLiteral("SELECT COUNT(*) FROM files WHERE %1 AND internal = 1;").arg(condition),
                    values),
             qint64(internal));
}

void TestBoundIds::linkingSelectedFiles_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("local") << false;
    QTest::newRow("server") << true;
}

// Files already linked keep their one link, the others get it, ids that are no file get
// none, and the tag named must exist.
void TestBoundIds::linkingSelectedFiles()
{
    QFETCH(bool, server);
    std::unique_ptr<Database> db = filled(server, 3000);
    if (server)
        TOVIK_REQUIRE_PG((*pg));
    QVERIFY(db);
    QVERIFY(db->query(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (10, 1), (11, 1), (10, 2);"))
                .isActive());
    idList files;
    for (id file = 1; file <= 2000; ++file)
        files << file;
    files << 5000 << 5001;
    QVERIFY(db->beginTransaction());
    for (id tag : {id(1), id(7)}) {
        QVariantList values;
        const QString chosen = BoundIds::condition(db.get(), QStringLiteral("f.file_id"), files, &values);
        QVERIFY(db->query(NamedRows::linkSelectedFilesToTag(db.get(), chosen, tag), true, values).isActive());
    }
    QVERIFY(db->commit());
    QCOMPARE(number(db.get(), QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 1;")), qint64(2000));
    QCOMPARE(number(db.get(), QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 1 AND file_id > 2000;")),
             qint64(0));
    QCOMPARE(number(db.get(), QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 2;")), qint64(1));
    QCOMPARE(number(db.get(), QStringLiteral("SELECT COUNT(*) FROM file_tag WHERE tag_id = 7;")), qint64(0));
}

// A transaction that links many files makes file_tag grow far beyond what the server's
// statistics say of it (here: nothing, the table never analysed). The statement must still
// look up each file's link through the table's key, not read all links of the tag for each
// file, or its time grows with the links made before it.
void TestBoundIds::serverLooksUpEachLinkByKey_data()
{
    QTest::addColumn<QString>("form");
    QTest::newRow("ids bound as one value") << QStringLiteral("bound");
    QTest::newRow("a list of ids") << QStringLiteral("list");
    QTest::newRow("a table of pairs") << QStringLiteral("pairs");
}

void TestBoundIds::serverLooksUpEachLinkByKey()
{
    QFETCH(QString, form);
    std::unique_ptr<Database> db = filled(true, 3000);
    TOVIK_REQUIRE_PG((*pg));
    QVERIFY(db);
    // The transaction links most files first; its later statements meet the links it made.
    QVERIFY(db->beginTransaction());
    QVERIFY(db->query(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT file_id, 1 FROM files WHERE file_id "
                                     "<= 2500;"))
                .isActive());
    idList files;
    for (id file = 2001; file <= 3000; ++file)
        files << file;
    QString statement;
    if (form == QLatin1String("bound")) {
        QVariantList values;
        QString chosen = BoundIds::condition(db.get(), QStringLiteral("f.file_id"), files, &values);
        QCOMPARE(values.size(), 1);
        // A statement with placeholders cannot be explained: the array is written in.
        chosen.replace(QLatin1Char('?'), QStringLiteral("'%1'").arg(values.first().toString()));
        statement = NamedRows::linkSelectedFilesToTag(db.get(), chosen, 1);
    } else if (form == QLatin1String("list")) {
        statement = NamedRows::linkFilesToTag(db.get(), Database::toSqlList(files), 1);
    } else {
        QVERIFY(db->query(QStringLiteral("CREATE TEMPORARY TABLE pairs (file_id BIGINT, tag_id BIGINT);")).isActive());
        QVERIFY(db->query(QStringLiteral("INSERT INTO pairs SELECT file_id, 1 FROM files WHERE file_id > 2000;"))
                    .isActive());
        QVERIFY(db->query(QStringLiteral("ANALYZE pairs;")).isActive());
        statement = NamedRows::linkPairsOf(db.get(), QStringLiteral("pairs"));
    }
    QSqlQuery plan = db->query(QStringLiteral("EXPLAIN ") + statement);
    QStringList lines;
    if (plan.isValid()) {
        do
            lines << plan.value(0).toString();
        while (plan.next());
    }
    QVERIFY(db->rollback());
    const QString text = lines.join(QLatin1String(" | "));
    QVERIFY2(QRegularExpression(QStringLiteral("Index (Only )?Scan using \\w+ on file_tag x")).match(text).hasMatch(),
             qPrintable(text.right(400)));
    QVERIFY2(!text.contains(QLatin1String("Seq Scan on file_tag")), qPrintable(text.right(400)));
    // The rows named stay locked, in the order of the files.
    QVERIFY2(text.contains(QLatin1String("LockRows")) && text.contains(QLatin1String("Sort Key: f.file_id")),
             qPrintable(text.left(400)));
}

TOVIK_TEST_MAIN(TestBoundIds)
#include "tst_boundids.moc"
