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
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/versions.h"
#include "database/backupfilesystem.h"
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

// Sets the time a file was last written to minutes ago.
bool age(const QString& path, int minutes)
{
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= minutes * 60;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

bool looksLikeADatabase(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3", 16);
}

// A file system as the upgrade finds it: with or without hard links and a rename that refuses
// an existing target, and another program that may write a file under a backup's name right
// after the upgrade has found the name free.
class FakeFileSystem : public BackupFileSystem
{
public:
    enum Kind { HardLinks, RenameOnly, Neither };
    explicit FakeFileSystem(Kind kind = HardLinks) : kind(kind) {}

    bool exists(const QByteArray& path) override
    {
        const bool found = BackupFileSystem::exists(path);
        if (!found)
            takeName(path);
        return found;
    }
    int link(const QByteArray& from, const QByteArray& to) override
    {
        calls << QStringLiteral("link");
        return kind == HardLinks ? BackupFileSystem::link(from, to) : EPERM;
    }
    int renameNoReplace(const QByteArray& from, const QByteArray& to) override
    {
        calls << QStringLiteral("rename");
        return kind != Neither ? BackupFileSystem::renameNoReplace(from, to) : EINVAL;
    }
    int createExclusive(const QByteArray& path, int* fd) override
    {
        const bool temporary = QFile::decodeName(path).contains(QLatin1String(".backup-partial-"));
        if (!temporary)
            calls << QStringLiteral("create");
        const int error = BackupFileSystem::createExclusive(path, fd);
        if (!temporary && error == 0) {
            copyPath = QFile::decodeName(path);
            copyFd = *fd;
        }
        return error;
    }
    int sync(int fd) override
    {
        if (fd == copyFd && !copyPath.isEmpty())
            headerAtSync << looksLikeADatabase(copyPath);
        return BackupFileSystem::sync(fd);
    }

    Kind kind;
    // A name ending so is taken by another program the first time it is found free.
    QString takenName;
    QStringList calls;
    // For each sync of a copy made by writing into the backup's name: whether the file then
    // read as a database.
    QList<bool> headerAtSync;

private:
    void takeName(const QByteArray& name)
    {
        const QString path = QFile::decodeName(name);
        if (takenName.isEmpty() || !path.endsWith(takenName))
            return;
        takenName.clear();
        QFile other(path);
        if (other.open(QIODevice::NewOnly | QIODevice::WriteOnly))
            other.write("another program's file");
    }
    QString copyPath;
    int copyFd = -1;
};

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
        {
            // The step to 2.0.7 fails at its end, when it writes its version.
            Connection c(path);
            QVERIFY(QSqlQuery(c.db).exec("CREATE TRIGGER fail_2_0_7 BEFORE INSERT ON tovik_version "
                                         "WHEN NEW.version = '2.0.7' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
        }
        const QByteArray original = contents(path);
        QVERIFY(!original.isEmpty());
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
        QVERIFY(QSqlQuery(c.db).exec("DROP TRIGGER fail_2_0_7;"));
        const QByteArray halfway = contents(path);
        QVERIFY(!halfway.isEmpty());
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
        // Just left, it may be one that its writer has not yet locked: it stays for now.
        QCOMPARE(DataBaseUpdater::removeStaleTemporaryBackups(path), 0);
        QCOMPARE(backupsBeside(path), left);
        for (const QString& name : left)
            QVERIFY(age(folder.filePath(name), 11));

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
        // The copy cannot be put on the disk; meanwhile another program writes its own file
        // under the backup's name.
        struct FailingSync : FakeFileSystem {
            QString backup;
            int sync(int) override
            {
                QFile other(backup);
                if (other.open(QIODevice::NewOnly | QIODevice::WriteOnly))
                    other.write("another program's file");
                return EIO;
            }
        } fileSystem;
        fileSystem.backup = backup;
        {
            Connection c(path);
            QVERIFY(!DataBaseUpdater(&fileSystem).upgradeToCurrent(c.db));
            QCOMPARE(c.text("SELECT version FROM tovik_version"), QStringLiteral("2.0.6"));
        }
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
            file.close();
            QVERIFY(age(name, 11));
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

    // The finished copy gets a backup's name without ever replacing a file there: on a file
    // system with hard links, with only a rename that refuses a target, and with neither (the
    // copy is then written into a name created for it). When another program takes the name
    // between its choice and the naming, its file stays and the copy takes the next name.
    void aBackupNeverReplacesAFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QStringList>("calls");
        const QStringList link{"link"}, rename{"link", "rename"}, copy{"link", "rename", "create"};
        QTest::newRow("hard links, name free") << int(FakeFileSystem::HardLinks) << false << link;
        QTest::newRow("hard links, name taken") << int(FakeFileSystem::HardLinks) << true << link + link;
        QTest::newRow("rename only, name free") << int(FakeFileSystem::RenameOnly) << false << rename;
        QTest::newRow("rename only, name taken") << int(FakeFileSystem::RenameOnly) << true << rename + rename;
        QTest::newRow("neither, name free") << int(FakeFileSystem::Neither) << false << copy;
        QTest::newRow("neither, name taken") << int(FakeFileSystem::Neither) << true << copy + copy;
    }
    void aBackupNeverReplacesAFile()
    {
        QFETCH(int, kind);
        QFETCH(bool, taken);
        QFETCH(QStringList, calls);
        QTemporaryDir folder;
        const QString path = folder.filePath("named.tov");
        QVERIFY(ladderfixture::make(path, "2.0.6"));
        const QByteArray original = contents(path);
        QVERIFY(!original.isEmpty());
        FakeFileSystem fileSystem{FakeFileSystem::Kind(kind)};
        if (taken)
            fileSystem.takenName = QStringLiteral("named.tov.backup");
        {
            Connection c(path);
            QVERIFY(DataBaseUpdater(&fileSystem).upgradeToCurrent(c.db));
            QCOMPARE(c.text("SELECT version FROM scheme_version"), schemeVersion);
        }
        const QString backup = taken ? path + ".2.backup" : DataBaseUpdater::backupPath(path);
        QCOMPARE(contents(backup), original);
        if (taken) {
            QCOMPARE(backupsBeside(path), (QStringList{"named.tov.2.backup", "named.tov.backup"}));
            QFile other(DataBaseUpdater::backupPath(path));
            QVERIFY(other.open(QIODevice::ReadOnly));
            QCOMPARE(other.readAll(), QByteArray("another program's file"));
        } else {
            QCOMPARE(backupsBeside(path), QStringList{"named.tov.backup"});
        }
        QCOMPARE(fileSystem.calls, calls);
        if (kind == FakeFileSystem::Neither) {
            // Written into its name, the copy reads as a database only once it is whole and on
            // the disk: its header is written last.
            QCOMPARE(fileSystem.headerAtSync, (QList<bool>{false, true}));
        }
    }

    // A file system that keeps no locks (as some network file systems): the copy is made
    // without its lock, which no clean-up could take either.
    void aFileSystemWithoutLocksGetsItsBackup()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("nolocks.tov");
        QVERIFY(ladderfixture::make(path, "2.0.6"));
        const QByteArray original = contents(path);
        struct NoLocks : FakeFileSystem {
            NoLocks() : FakeFileSystem(Neither) {}
            int lockForWriting(int) override { return ENOLCK; }
        } fileSystem;
        {
            Connection c(path);
            QVERIFY(DataBaseUpdater(&fileSystem).upgradeToCurrent(c.db));
        }
        QCOMPARE(backupsBeside(path), QStringList{"nolocks.tov.backup"});
        QCOMPARE(contents(DataBaseUpdater::backupPath(path)), original);
    }

    // On a file system with neither hard links nor a rename that refuses a target, a copy
    // that fails while it is written into its name leaves no file there.
    void aFailedCopyIntoItsNameLeavesNothing()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("full.tov");
        QVERIFY(ladderfixture::make(path, "2.0.6"));
        const QByteArray original = contents(path);
        struct DiskFull : FakeFileSystem {
            DiskFull() : FakeFileSystem(Neither) {}
            int writeAt(int fd, const char* data, qint64 size, qint64 offset) override
            {
                return offset > 0 ? ENOSPC : BackupFileSystem::writeAt(fd, data, size, offset);
            }
        } fileSystem;
        {
            Connection c(path);
            QVERIFY(!DataBaseUpdater(&fileSystem).upgradeToCurrent(c.db));
            QCOMPARE(c.text("SELECT version FROM tovik_version"), QStringLiteral("2.0.6"));
        }
        QCOMPARE(fileSystem.calls, (QStringList{"link", "rename", "create"}));
        QCOMPARE(backupsBeside(path), QStringList());
        QCOMPARE(contents(path), original);
    }

    // An unfinished copy that nobody holds but that was written to a moment ago may be one
    // whose writer has made it and not yet locked it: the clean-up leaves it.
    void aNewUnfinishedCopyStays()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("new.tov");
        QVERIFY(ladderfixture::make(path, "2.0.7"));
        const QString copy = DataBaseUpdater::temporaryBackupPrefix(path) + "new";
        QFile file(copy);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(age(copy, 9));
        QCOMPARE(DataBaseUpdater::removeStaleTemporaryBackups(path), 0);
        QVERIFY(QFileInfo::exists(copy));
        QVERIFY(age(copy, 11));
        QCOMPARE(DataBaseUpdater::removeStaleTemporaryBackups(path), 1);
        QVERIFY(!QFileInfo::exists(copy));
    }

    // Another program's clean-up of unfinished copies runs between the creation of the copy's
    // file and its lock: it takes nothing, and the upgrade makes its backup.
    void aCleanUpBeforeTheLockTakesNothing()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("raced.tov");
        QVERIFY(ladderfixture::make(path, "2.0.6"));
        const QByteArray original = contents(path);
        struct CleanUpFirst : FakeFileSystem {
            QString database;
            QList<int> removed;
            int lockForWriting(int fd) override
            {
                removed << DataBaseUpdater::removeStaleTemporaryBackups(database);
                return BackupFileSystem::lockForWriting(fd);
            }
        } fileSystem;
        fileSystem.database = path;
        {
            Connection c(path);
            QVERIFY(DataBaseUpdater(&fileSystem).upgradeToCurrent(c.db));
        }
        QCOMPARE(fileSystem.removed, QList<int>{0});
        QCOMPARE(backupsBeside(path), QStringList{"raced.tov.backup"});
        QCOMPARE(contents(DataBaseUpdater::backupPath(path)), original);
    }

    // When the copy's file is taken all the same before it is locked (a clean-up that goes by
    // another clock), the copy is made again under another name.
    void aCopyTakenBeforeItsLockIsMadeAgain()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("taken.tov");
        QVERIFY(ladderfixture::make(path, "2.0.6"));
        const QByteArray original = contents(path);
        struct TakenOnce : FakeFileSystem {
            QString prefix;
            int taken = 0;
            int lockForWriting(int fd) override
            {
                if (taken == 0) {
                    for (const QFileInfo& file : QFileInfo(prefix).absoluteDir().entryInfoList(QDir::Files))
                        if (file.absoluteFilePath().startsWith(prefix) && QFile::remove(file.absoluteFilePath()))
                            ++taken;
                }
                return BackupFileSystem::lockForWriting(fd);
            }
        } fileSystem;
        fileSystem.prefix = DataBaseUpdater::temporaryBackupPrefix(path);
        {
            Connection c(path);
            QVERIFY(DataBaseUpdater(&fileSystem).upgradeToCurrent(c.db));
        }
        QCOMPARE(fileSystem.taken, 1);
        QCOMPARE(backupsBeside(path), QStringList{"taken.tov.backup"});
        QCOMPARE(contents(DataBaseUpdater::backupPath(path)), original);
    }

    // Another program's clean-up holds the lock of the copy's new file when the upgrade asks
    // for it: the upgrade makes another file and removes the one that it made, which the
    // clean-up would leave for its grace period.
    void aRefusedLockLeavesNoFileBehind()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("held.tov");
        QVERIFY(ladderfixture::make(path, "2.0.6"));
        const QByteArray original = contents(path);
        struct HeldOnce : FakeFileSystem {
            int refused = 0;
            int lockForWriting(int fd) override
            {
                if (refused == 0) {
                    // The clean-up opens the file on its own and locks it first.
                    char link[64];
                    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
                    const int other = ::open(link, O_RDWR | O_CLOEXEC);
                    const bool held = other >= 0 && BackupFileSystem::lockForWriting(other) == 0;
                    const int error = BackupFileSystem::lockForWriting(fd);
                    if (other >= 0)
                        ::close(other);
                    if (held && error == EAGAIN)
                        ++refused;
                    return error;
                }
                return BackupFileSystem::lockForWriting(fd);
            }
        } fileSystem;
        {
            Connection c(path);
            QVERIFY(DataBaseUpdater(&fileSystem).upgradeToCurrent(c.db));
        }
        QCOMPARE(fileSystem.refused, 1);
        QCOMPARE(backupsBeside(path), QStringList{"held.tov.backup"});
        QCOMPARE(contents(DataBaseUpdater::backupPath(path)), original);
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
