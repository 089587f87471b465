// The version ladder: reading versions, and upgrading databases of every older version,
// with a backup copy and one transaction per step.

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

#include "database/versions.h"
#include "database/database.h"
#include "database/utilities.h"
#include "database/versionladder.h"
#include "ladderfixture.h"
#include "testmain.h"

namespace {

QByteArray digest(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// What a database holds, read through SQLite: its schema and every table's rows (sorted, as a
// copy made by SQLite may number the rows of a table without an integer key anew). A backup
// holds the database as it was when these are equal; its bytes need not be.
QByteArray contents(const QString& path)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QString name = QStringLiteral("contents");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            return QByteArray();
        QStringList tables;
        QSqlQuery schema(db);
        schema.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY type, name;"));
        while (schema.next()) {
            for (int i = 0; i < 3; ++i)
                hash.addData(schema.value(i).toString().toUtf8() + '\n');
            if (schema.value(0).toString() == QLatin1String("table"))
                tables << schema.value(1).toString();
        }
        for (const QString& table : tables) {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT * FROM \"%1\";").arg(table)))
                return QByteArray();
            QStringList lines;
            while (q.next()) {
                QStringList cells;
                for (int i = 0; i < q.record().count(); ++i)
                    cells << (q.value(i).isNull() ? QStringLiteral("NULL")
                                                  : QString::fromLatin1(q.value(i).toByteArray().toHex()));
                lines << cells.join(QLatin1Char('|'));
            }
            lines.sort();
            hash.addData(table.toUtf8() + '\n' + lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        }
    }
    QSqlDatabase::removeDatabase(name);
    return hash.result();
}

// The names in the database's folder that are backups or unfinished copies of one.
QStringList backupsBeside(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    QStringList found;
    for (const QString& entry : QFileInfo(path).absoluteDir().entryList(QDir::Files | QDir::Hidden))
        if (entry != name && entry.startsWith(name) && entry.contains(QLatin1String("backup")))
            found << entry;
    return found;
}

struct Connection {
    explicit Connection(const QString& path)
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ladder"));
        db.setDatabaseName(path);
        db.open();
    }
    ~Connection()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("ladder"));
    }
    QString text(const QString& statement)
    {
        QSqlQuery q(db);
        return q.exec(statement) && q.next() ? q.value(0).toString() : QStringLiteral("<none>");
    }
    QSqlDatabase db;
};

} // namespace

class TestVersionLadder : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void cleanup()
    {
        DataBaseUpdater::failingStepForTesting = -1;
        DataBaseUpdater::duringCopyForTesting = nullptr;
    }

    void versionTextsMapToIndexes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("index");
        QTest::newRow("0.5.3") << "0.5.3" << 1;
        QTest::newRow("2.0.7a") << "2.0.7a" << 4;
        QTest::newRow("1.4.2") << "1.4.2" << 1;
        QTest::newRow("2.0.5") << "2.0.5" << 2;
        QTest::newRow("2.0.9") << "2.0.9" << 5;
        QTest::newRow("3.0.0") << "3.0.0" << 5;
        QTest::newRow("4.0.0") << "4.0.0" << 6;
        QTest::newRow("0.1.0") << "0.1.0" << 0;
        QTest::newRow("0.0.0") << "0.0.0" << 0;
        QTest::newRow("no version") << "banana" << 0;
        QTest::newRow("inside text") << "release-2.0.3-b" << 2;
        QTest::newRow("numbers not characters") << "10.0.0" << 6;
    }
    void versionTextsMapToIndexes()
    {
        QFETCH(QString, text);
        QFETCH(int, index);
        QCOMPARE(DataBaseUpdater::indexFromVersionString(text), index);
    }

    void schemeVersionDecidesWhenPresent_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<int>("index");
        QTest::newRow("3.2.0") << "3.2.0" << 6;
        QTest::newRow("2.0.8") << "2.0.8" << 5;
        QTest::newRow("other") << "2.0.7" << 0;
        QTest::newRow("empty table") << "" << 0;
    }
    void schemeVersionDecidesWhenPresent()
    {
        QFETCH(QString, scheme);
        QFETCH(int, index);
        const QString path = dir.filePath(QStringLiteral("scheme-%1.tov").arg(QTest::currentDataTag()));
        QVERIFY(ladderfixture::make(path, "2.0.6")); // tovik_version holds a known version
        Connection c(path);
        QSqlQuery q(c.db);
        QVERIFY(q.exec("CREATE TABLE scheme_version (version TEXT);"));
        if (!scheme.isEmpty())
            QVERIFY(q.exec(QStringLiteral("INSERT INTO scheme_version VALUES ('%1');").arg(scheme)));
        QCOMPARE(DataBaseUpdater::currentVersionIndex(c.db), index);
        if (index == 6) {
            const QByteArray before = digest(path);
            QVERIFY(!DataBaseUpdater().upgradeToCurrent(c.db));
            QCOMPARE(digest(path), before);
        }
    }

    void everyOlderVersionReachesTheCurrentVersions_data()
    {
        QTest::addColumn<QString>("version");
        for (const QString& v : ladderfixture::olderVersions())
            QTest::newRow(qPrintable(v)) << v;
    }
    void everyOlderVersionReachesTheCurrentVersions()
    {
        QFETCH(QString, version);
        const QString path = dir.filePath(QStringLiteral("old-%1.tov").arg(version));
        QVERIFY(ladderfixture::make(path, version));
        const QByteArray original = contents(path);
        QVERIFY(!original.isEmpty());
        {
            Connection c(path);
            QVERIFY(DataBaseUpdater::isVersionKnown(c.db));
            QVERIFY(DataBaseUpdater::isUpgradeNeeded(c.db));
            QVERIFY(DataBaseUpdater().upgradeToCurrent(c.db));
            QCOMPARE(DataBaseUpdater::currentVersionIndex(c.db), DataBaseUpdater::newestIndex);
            QCOMPARE(c.text("SELECT version FROM scheme_version"), schemeVersion);
            QCOMPARE(c.text("SELECT version FROM tovik_version"), programVersion);
            QCOMPARE(c.text("SELECT COUNT(*) FROM tb_settings"), QStringLiteral("1"));
            QVERIFY(c.db.tables().contains("tb_settings_tag_rlat_expansion"));
            QVERIFY(c.db.tables().contains("tb_autolinks"));
            QVERIFY(c.db.tables().contains("tb_nodes_autolinks"));
            // Relative to the folder of the upgraded database.
            QCOMPARE(c.text("SELECT rel_path FROM file_paths WHERE path_id = 1"),
                     QDir(dir.path()).relativeFilePath("/data/pictures/a.jpg"));
            QVERIFY(!DataBaseUpdater::isUpgradeNeeded(c.db));
        }
        QCOMPARE(contents(DataBaseUpdater::backupPath(path)), original);
        Database opened(DBSpecifier(path), true);
        QVERIFY(opened.isOpen());
    }

    void aFailedStepLeavesTheDatabaseAsBeforeThatStep()
    {
        const QString path = dir.filePath("fails.tov");
        QVERIFY(ladderfixture::make(path, "0.5.3"));
        const QByteArray original = contents(path);
        QVERIFY(!original.isEmpty());
        DataBaseUpdater::failingStepForTesting = 4; // the step to 2.0.7
        Connection c(path);
        QVERIFY(!DataBaseUpdater().upgradeToCurrent(c.db));
        // The step to 2.0.6 stays; nothing of the failed step does.
        QCOMPARE(c.text("SELECT version FROM tovik_version"), QStringLiteral("2.0.6"));
        QVERIFY(c.db.tables().contains("tb_settings"));
        QVERIFY(!columnExists(c.db, "file_paths", "rel_path"));
        QVERIFY(!c.db.tables().contains("scheme_version"));
        QCOMPARE(contents(DataBaseUpdater::backupPath(path)), original);
        // A later attempt goes on from the step that failed. The backup of the first attempt
        // is the only copy of the database as it was: it stays, and the new copy (of the
        // database half upgraded) takes the next name.
        const QByteArray halfway = contents(path);
        QVERIFY(!halfway.isEmpty());
        DataBaseUpdater::failingStepForTesting = -1;
        QVERIFY(DataBaseUpdater().upgradeToCurrent(c.db));
        QCOMPARE(c.text("SELECT version FROM scheme_version"), schemeVersion);
        QCOMPARE(contents(DataBaseUpdater::backupPath(path)), original);
        QCOMPARE(contents(path + ".2.backup"), halfway);
        QCOMPARE(DataBaseUpdater::freeBackupPath(path), path + ".3.backup");
    }

    // A kill while the copy is being written leaves nothing under a backup's name and the
    // database as it was; the next upgrade removes the unfinished copy and makes a whole backup
    // under the first name.
    void aKillDuringTheCopyLeavesNoBackup()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("killed.tov");
        QVERIFY(ladderfixture::make(path, "2.0.7"));
        {
            // Enough pages that the copy is written to the disk in several pieces.
            Connection c(path);
            QSqlQuery q(c.db);
            QVERIFY(q.exec("BEGIN;"));
            QVERIFY(q.prepare("INSERT INTO thumbnails VALUES (?, ?);"));
            for (int i = 1; i <= 3000; ++i) {
                QByteArray bytes(8000, Qt::Uninitialized);
                for (int b = 0; b < bytes.size(); ++b)
                    bytes[b] = char((i * 7919 + b * 31) % 256);
                q.addBindValue(i);
                q.addBindValue(bytes);
                QVERIFY(q.exec());
            }
            QVERIFY(q.exec("COMMIT;"));
        }
        const QByteArray original = contents(path);
        QVERIFY(!original.isEmpty());

        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + "/helper_upgradecrash", {path});
        QVERIFY(helper.waitForFinished(120000));
        const QByteArray said = helper.readAllStandardOutput();
        QCOMPARE(said, QByteArray("copying\n"));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);

        const QStringList left = backupsBeside(path);
        QVERIFY2(!left.isEmpty(), "the kill came after the copy"); // the unfinished copy is there
        for (const QString& name : left)
            QVERIFY2(name.startsWith(QFileInfo(DataBaseUpdater::temporaryBackupPrefix(path)).fileName()), qPrintable(name));
        QCOMPARE(contents(path), original);

        {
            Connection c(path);
            QVERIFY(DataBaseUpdater().upgradeToCurrent(c.db));
            QCOMPARE(c.text("SELECT version FROM scheme_version"), schemeVersion);
        }
        QCOMPARE(backupsBeside(path), QStringList{"killed.tov.backup"});
        QCOMPARE(contents(DataBaseUpdater::backupPath(path)), original);
    }

    // A copy that fails leaves no file of its own, and what another program put under the
    // backup's name meanwhile stays as it is; the database is not upgraded.
    void aFailedCopyRemovesOnlyItsOwnFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("failed.tov");
        QVERIFY(ladderfixture::make(path, "2.0.6"));
        const QByteArray original = contents(path);
        const QString backup = DataBaseUpdater::backupPath(path);
        DataBaseUpdater::duringCopyForTesting = [&] {
            QFile other(backup);
            if (!other.exists() && other.open(QIODevice::WriteOnly))
                other.write("another program's file");
            return true;
        };
        {
            Connection c(path);
            QVERIFY(!DataBaseUpdater().upgradeToCurrent(c.db));
            QCOMPARE(c.text("SELECT version FROM tovik_version"), QStringLiteral("2.0.6"));
        }
        DataBaseUpdater::duringCopyForTesting = nullptr;
        QCOMPARE(backupsBeside(path), QStringList{"failed.tov.backup"});
        QFile other(backup);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("another program's file"));
        QCOMPARE(contents(path), original);
    }

    // Unfinished copies that a running program is writing (it holds the copy's lock) stay;
    // those that no one holds are removed with their journal.
    void onlyUnheldUnfinishedCopiesAreRemoved()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("beside.tov");
        QVERIFY(ladderfixture::make(path, "2.0.7"));
        const QString prefix = DataBaseUpdater::temporaryBackupPrefix(path);
        for (const QString& name : {prefix + "held", prefix + "stale", prefix + "stale-journal"}) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("part of a copy");
        }
        const int fd = ::open(QFile::encodeName(prefix + "held").constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(fd >= 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 1;
        QCOMPARE(::fcntl(fd, F_OFD_SETLK, &lock), 0);
        QCOMPARE(DataBaseUpdater::removeStaleTemporaryBackups(path), 1);
        QCOMPARE(backupsBeside(path), QStringList{"beside.tov.backup-partial-held"});
        ::close(fd);
        QCOMPARE(DataBaseUpdater::removeStaleTemporaryBackups(path), 1);
        QCOMPARE(backupsBeside(path), QStringList());
    }

    void migrateDownOrToTheSameIndexChangesNothing()
    {
        const QString path = dir.filePath("same.tov");
        QVERIFY(ladderfixture::make(path, "2.0.7"));
        const QByteArray before = digest(path);
        Connection c(path);
        QVERIFY(!DataBaseUpdater().migrate(c.db, 2));
        QVERIFY(DataBaseUpdater().migrate(c.db, 4));
        QCOMPARE(digest(path), before);
    }
};

TOVIK_TEST_MAIN(TestVersionLadder)
#include "tst_versionladder.moc"
