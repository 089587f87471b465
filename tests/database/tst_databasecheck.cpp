// The check of a local database before it is opened: every index is walked through itself,
// damage in any b-tree that it reads is found, and a sound database passes, also with an
// SQLite library that cannot check one table at a time.

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "browsing/browsingtreeadministrator.h"
#include "database/database.h"
#include "database/databasecheck.h"
#include "databasefixture.h"
#include "testmain.h"

namespace {

// A read-only driver connection for looking at a database file, removed at the end.
struct Look {
    explicit Look(const QString& path)
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
    }
    ~Look()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
    }
    QStringList column(const QString& statement)
    {
        QStringList values;
        QSqlQuery q(db);
        if (q.exec(statement))
            while (q.next())
                values << q.value(0).toString();
        return values;
    }
    QSqlDatabase db;
};

// Overwrites one page of the file with noise (page 1 keeps the file's header).
bool overwritePage(const QString& path, int page)
{
    QFile file(path);
    if (page < 1 || !file.open(QIODevice::ReadWrite))
        return false;
    const QByteArray header = file.read(100);
    const int field = uchar(header.at(16)) << 8 | uchar(header.at(17));
    const int pageSize = field == 1 ? 65536 : field;
    if (file.size() < qint64(page) * pageSize)
        return false;
    const qint64 from = qint64(page - 1) * pageSize + (page == 1 ? 100 : 0);
    QByteArray noise(int(qint64(page) * pageSize - from), Qt::Uninitialized);
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 131 + 7) % 251);
    return file.seek(from) && file.write(noise) == noise.size();
}

} // namespace

class TestDatabaseCheck : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString original;
    int copies = 0;

    // A fresh copy of the database made in initTestCase.
    QString copy()
    {
        const QString path = dir.filePath(QStringLiteral("copy%1.tov").arg(++copies));
        return QFile::copy(original, path) ? path : QString();
    }

    static DatabaseCheck checker(bool old)
    {
        DatabaseCheck check;
        check.setWalkEveryTable(old);
        return check;
    }

    DatabaseCheck::Result check(const QString& path, const DatabaseCheck& checker)
    {
        DatabaseCheck::Result result{DatabaseCheck::Outcome::Unreadable, QStringLiteral("not opened")};
        {
            QSqlDatabase db = Database::addLocalConnection(QStringLiteral("checked"), path);
            if (Database::openLocalConnection(db) == Database::OpenSuccess)
                result = checker.run(db);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("checked"));
        return result;
    }

private slots:
    // A database as the program leaves it after an open: with the indexes that an open and
    // the browsing tree add, stored files, thumbnails, linked files and tag links.
    void initTestCase()
    {
        original = dir.filePath(QStringLiteral("original.tov"));
        {
        DatabaseFixture fill(original);
        QVERIFY(fill.ok());
        fill.database()->checkAfterOpen();
        QVERIFY(BrowsingTreeAdministrator::ensureIndexes(fill.database()));
        for (int t = 1; t <= 5; ++t)
            QVERIFY(fill.addTag(QStringLiteral("tag %1").arg(t), t));
        for (int i = 1; i <= 400; ++i) {
            DatabaseFixture::File file(QStringLiteral("file%1.jpg").arg(i));
            file.withChecksum(quint64(i * 7919 % 1000)).withThumbnail(i, QByteArray(300 + i, char(i)));
            if (i % 4 == 0)
                file.at(QStringLiteral("/data/file%1.jpg").arg(i), QStringLiteral("file%1.jpg").arg(i));
            else
                file.withContents(QByteArray(200 + i, char(i)));
            QVERIFY(fill.addFile(file));
            QVERIFY(fill.link(id(i), id(i % 5 + 1)));
            QVERIFY(fill.link(id(i), id((i + 2) % 5 + 1)));
        }
        }
        QVERIFY(!QFileInfo::exists(original + "-wal")); // every page is in the file itself
    }

    void library_data()
    {
        QTest::addColumn<bool>("old");
        QTest::newRow("SQLite 3.33 or later") << false;
        QTest::newRow("an older SQLite") << true;
    }

    // What every step reads, by SQLite's own plan: each index of a walked table is scanned
    // through itself (not through another b-tree of its table), each walked table through its
    // own b-tree; every other table is checked whole.
    void everyIndexIsWalkedThroughItself_data() { library_data(); }
    void everyIndexIsWalkedThroughItself()
    {
        QFETCH(bool, old);
        Look look(original);
        QVERIFY(look.db.isOpen());
        const QStringList indexes = look.column("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NULL "
                                                "OR type='index' AND sql NOT LIKE '% WHERE %' ORDER BY name;");
        // The indexes that the test is about are there, as an open and the browsing tree leave them.
        for (const char* name : {"sqlite_autoindex_files_1", "files_data_checksum_idx", "sqlite_autoindex_file_tag_1",
                                 "file_tag_tag_id_idx"})
            QVERIFY2(indexes.contains(name), name);
        QStringList walkedIndexes, walkedTables, wholeTables;
        for (const DatabaseCheck::Step& step : checker(old).steps(look.db)) {
            if (step.kind == DatabaseCheck::Kind::WholeTable) {
                wholeTables << step.table;
                continue;
            }
            QSqlQuery plan(look.db);
            QVERIFY(plan.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + step.statement));
            for (const QVariant& value : step.values)
                plan.addBindValue(value);
            QVERIFY2(plan.exec(), qPrintable(step.statement));
            QStringList details;
            while (plan.next())
                details << plan.value(3).toString();
            if (step.kind == DatabaseCheck::Kind::IndexWalk) {
                QCOMPARE(details, QStringList{QStringLiteral("SCAN %1 USING COVERING INDEX %2").arg(step.table, step.index)});
                walkedIndexes << step.index;
            } else if (step.kind == DatabaseCheck::Kind::TableWalk) {
                QCOMPARE(details, QStringList{QStringLiteral("SCAN %1").arg(step.table)});
                walkedTables << step.table;
            }
        }
        const QStringList tables = look.column("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;");
        for (const QString& table : tables) {
            const bool content = DatabaseCheck::contentTables().contains(table);
            const bool walked = old ? !content : DatabaseCheck::largeTables().contains(table);
            QVERIFY2(walkedTables.contains(table) == walked, qPrintable(table));
            QVERIFY2(wholeTables.contains(table) == (!walked && !content), qPrintable(table));
            if (!walked)
                continue;
            for (const QString& index : look.column(QStringLiteral("SELECT name FROM pragma_index_list('%1') "
                                                                   "WHERE partial = 0;").arg(table)))
                QVERIFY2(walkedIndexes.contains(index), qPrintable(index));
        }
    }

    void aSoundDatabasePasses_data() { library_data(); }
    void aSoundDatabasePasses()
    {
        QFETCH(bool, old);
        const DatabaseCheck::Result result = check(original, checker(old));
        QCOMPARE(int(result.outcome), int(DatabaseCheck::Outcome::Sound));
        QVERIFY(result.detail.isEmpty());
    }

    // Another program adds tag links while the check runs, between the count of the table's
    // rows and the walks of its indexes: the check reads one state of the database, and a
    // sound database stays sound.
    void aWriterDuringTheCheckLeavesItSound_data() { library_data(); }
    void aWriterDuringTheCheckLeavesItSound()
    {
        QFETCH(bool, old);
        const QString path = copy();
        QVERIFY(!path.isEmpty());
        DatabaseCheck during = checker(old);
        QStringList written;
        during.setAfterStep([&](const DatabaseCheck::Step& step) {
            if (step.kind != DatabaseCheck::Kind::TableWalk || step.table != QLatin1String("file_tag"))
                return;
            const QString name = QStringLiteral("writer");
            {
                QSqlDatabase writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                writer.setDatabaseName(path);
                QSqlQuery insert(writer);
                if (writer.open() && insert.exec(QStringLiteral("INSERT INTO file_tag VALUES (100001, 1), (100002, 2);")))
                    written << step.table;
                else
                    written << insert.lastError().text();
                insert.finish();
                writer.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
        const DatabaseCheck::Result result = check(path, during);
        QCOMPARE(written, QStringList{"file_tag"});
        QCOMPARE(int(result.outcome), int(DatabaseCheck::Outcome::Sound));
        QVERIFY2(result.detail.isEmpty(), qPrintable(result.detail));
        Look look(path);
        QCOMPARE(look.column("SELECT COUNT(*) FROM file_tag WHERE file_id > 100000;"), QStringList{"2"});
    }

    // The root page of one b-tree is overwritten; the check finds it, and the program then
    // refuses the database with words that say it is damaged.
    void damageIsFound_data()
    {
        QTest::addColumn<QString>("btree");
        QTest::addColumn<bool>("old");
        for (const char* btree : {"files", "sqlite_autoindex_files_1", "files_data_checksum_idx", "file_tag",
                                  "sqlite_autoindex_file_tag_1", "file_tag_tag_id_idx", "file_paths", "storage_info",
                                  "storage", "thumbnails", "tags", "tags_lower_name_idx"})
            QTest::newRow(btree) << QString(btree) << false;
        for (const char* btree : {"sqlite_autoindex_files_1", "file_tag_tag_id_idx", "tags", "tb_nodes"})
            QTest::newRow(qPrintable(QStringLiteral("%1, older SQLite").arg(btree))) << QString(btree) << true;
    }
    void damageIsFound()
    {
        QFETCH(QString, btree);
        QFETCH(bool, old);
        const QString path = copy();
        QVERIFY(!path.isEmpty());
        int page = 0;
        {
            Look look(path);
            page = look.column(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name='%1';").arg(btree))
                       .value(0)
                       .toInt();
        }
        QVERIFY(page > 1);
        QVERIFY(overwritePage(path, page));
        const DatabaseCheck::Result result = check(path, checker(old));
        QCOMPARE(int(result.outcome), int(DatabaseCheck::Outcome::Damaged));
        QVERIFY(!result.detail.isEmpty());
        QString problem;
        {
            QSqlDatabase db = Database::addLocalConnection(QStringLiteral("intact"), path);
            QCOMPARE(Database::openLocalConnection(db, &problem), int(Database::OpenSuccess));
            QVERIFY(!Database::isIntact(db, &problem));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("intact"));
        QVERIFY2(problem.startsWith(QStringLiteral("The database is damaged")), qPrintable(problem));
    }
};

TOVIK_TEST_MAIN(TestDatabaseCheck)
#include "tst_databasecheck.moc"
