#include "database/versionladder.h"
#include "database/backupfilesystem.h"
#include "database/fileidentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "database/versions.h"
#include "database/databaselog.h"
#include "database/opendatabasefiles.h"
#include "database/utilities.h"

static const QStringList ladder = {QStringLiteral("0.0.0"), QStringLiteral("0.5.3"), QStringLiteral("2.0.3"),
                                   QStringLiteral("2.0.6"), QStringLiteral("2.0.7"), QStringLiteral("2.0.8"),
                                   QStringLiteral("3.2.0")};

DataBaseUpdater::DataBaseUpdater(QObject* parent)
    : QObject(parent), fileSystem(new BackupFileSystem), ownFileSystem(fileSystem)
{
}

DataBaseUpdater::DataBaseUpdater(BackupFileSystem* fileSystem, QObject* parent)
    : QObject(parent), fileSystem(fileSystem)
{
}

DataBaseUpdater::~DataBaseUpdater()
{
    delete ownFileSystem;
}

QString DataBaseUpdater::versionName(int index)
{
    if (index < 0 || index >= ladder.size())
        return ladder.first();
    return ladder.at(index);
}

int DataBaseUpdater::currentVersionIndex(QSqlDatabase db)
{
    if (db.tables(QSql::Tables).contains(QStringLiteral("scheme_version"))) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT version FROM scheme_version"))) {
            qCWarning(lcDatabase) << "Error" << q.lastError().text();
            return unknownIndex;
        }
        if (!q.next())
            return unknownIndex;
        const QString version = q.value(0).toString();
        qCDebug(lcDatabase) << "VERS" << version;
        return indexFromSchemeVersion(version);
    }
    return indexFromProgramVersion(db);
}

bool DataBaseUpdater::isVersionKnown(QSqlDatabase db)
{
    return currentVersionIndex(db) != unknownIndex;
}

bool DataBaseUpdater::isUpgradeNeeded(QSqlDatabase db)
{
    return currentVersionIndex(db) < noUpgradeFrom;
}

int DataBaseUpdater::indexFromSchemeVersion(const QString& version)
{
    if (version.contains(QStringLiteral("2.0.8")))
        return 5;
    if (version.contains(QStringLiteral("3.2.0")))
        return 6;
    return unknownIndex;
}

int DataBaseUpdater::indexFromProgramVersion(QSqlDatabase db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT version FROM tovik_version"))) {
        qCWarning(lcDatabase) << "Error" << q.lastError().text();
        return unknownIndex;
    }
    const QString version = q.next() ? q.value(0).toString() : QString();
    qCDebug(lcDatabase) << "VERS" << version;
    return indexFromVersionString(version);
}

int DataBaseUpdater::indexFromVersionString(const QString& version)
{
    if (version == QLatin1String("0.5.3"))
        return 1;
    if (version == QLatin1String("2.0.3"))
        return 2;
    if (version == QLatin1String("2.0.6"))
        return 3;
    if (version == QLatin1String("2.0.7") || version == QLatin1String("2.0.7a"))
        return 4;
    return indexByComparison(version);
}

static bool parseVersion(const QString& text, int parts[3])
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+).(\\d+).(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    for (int i = 0; i < 3; ++i)
        parts[i] = match.captured(i + 1).toInt();
    return true;
}

// Parses both texts; on failure *ok becomes false (when given) and the caller answers false.
static bool parseBoth(const QString& a, const QString& b, int pa[3], int pb[3], bool* ok)
{
    const bool parsed = parseVersion(a, pa) && parseVersion(b, pb);
    if (ok)
        *ok = parsed;
    return parsed;
}

bool DataBaseUpdater::isNotOlder(const QString& a, const QString& b, bool* ok)
{
    int pa[3], pb[3];
    if (!parseBoth(a, b, pa, pb, ok))
        return false;
    for (int i = 0; i < 3; ++i) {
        if (pa[i] != pb[i])
            return pa[i] > pb[i];
    }
    return true;
}

bool DataBaseUpdater::isSameVersion(const QString& a, const QString& b, bool* ok)
{
    int pa[3], pb[3];
    return parseBoth(a, b, pa, pb, ok) && pa[0] == pb[0] && pa[1] == pb[1] && pa[2] == pb[2];
}

int DataBaseUpdater::indexByComparison(const QString& version)
{
    for (int i = 0; i <= newestIndex; ++i) {
        bool ok = true;
        const bool notOlder = isNotOlder(ladder.at(i), version, &ok);
        if (!ok)
            return unknownIndex;
        if (notOlder)
            return isSameVersion(ladder.at(i), version, &ok) ? i : qMax(0, i - 1);
    }
    return newestIndex;
}

QString DataBaseUpdater::backupPath(const QString& databasePath)
{
    return databasePath + QStringLiteral(".backup");
}

QString DataBaseUpdater::freeBackupPath(const QString& databasePath)
{
    BackupFileSystem fileSystem;
    return freeBackupPath(databasePath, fileSystem);
}

QString DataBaseUpdater::freeBackupPath(const QString& databasePath, BackupFileSystem& fileSystem)
{
    QString path = backupPath(databasePath);
    for (int n = 2; fileSystem.exists(QFile::encodeName(path)); ++n)
        path = databasePath + QStringLiteral(".%1.backup").arg(n);
    return path;
}

namespace {

bool sameFile(int fd, const QString& path)
{
    return FileIdentity::stillNamed(fd, path);
}

bool syncFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Whether the file open as fd was last written to within the grace period (or, by a clock
// set differently, in the future): its writer may still be about to lock it.
bool recentlyWritten(int fd)
{
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return true;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - info.st_mtim.tv_sec < DataBaseUpdater::unfinishedCopyGraceSeconds;
}

} // namespace

QString DataBaseUpdater::temporaryBackupPrefix(const QString& databasePath)
{
    return databasePath + QStringLiteral(".backup-partial-");
}

int DataBaseUpdater::removeStaleTemporaryBackups(const QString& databasePath)
{
    const QFileInfo database(databasePath);
    const QString prefix = QFileInfo(temporaryBackupPrefix(databasePath)).fileName();
    const QDir folder = database.absoluteDir();
    int removed = 0;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!name.startsWith(prefix))
            continue;
        const QString path = folder.filePath(name);
        if (name.endsWith(QLatin1String("-journal"))) {
            // The journal of a copy that is gone: SQLite removes it before the copy gets its
            // name, so no one uses it any more.
            const QString copy = path.left(path.size() - int(qstrlen("-journal")));
            struct stat info;
            if (::lstat(QFile::encodeName(copy).constData(), &info) != 0 && errno == ENOENT
                && ::unlink(QFile::encodeName(path).constData()) == 0)
                ++removed;
            continue;
        }
        // A database that this program has open is never touched, whatever its name.
        if (OpenDatabaseFiles::contains(path))
            continue;
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Whoever writes the copy holds this lock from just after its creation to its end: a
        // copy that can be locked is one that no running program is writing, unless it is
        // so new that its writer may not have taken the lock yet.
        if (BackupFileSystem().lockForWriting(fd) == 0 && sameFile(fd, path) && !recentlyWritten(fd)) {
            qCDebug(lcDatabase).noquote() << "DataBaseUpdater: removing the unfinished backup" << path;
            ::unlink(QFile::encodeName(path + QStringLiteral("-journal")).constData());
            if (::unlink(QFile::encodeName(path).constData()) == 0)
                ++removed;
        }
        ::close(fd);
    }
    return removed;
}

int DataBaseUpdater::createLockedTemporary(const QString& databasePath, QString* temporary)
{
    // Another program's clean-up may take a copy for an unfinished one of an earlier run in
    // the moment between its creation and its lock (it leaves new copies alone, but a clock
    // may jump): the copy then starts again under another name.
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name =
            temporaryBackupPrefix(databasePath) + QUuid::createUuid().toString(QUuid::Id128).left(12);
        int fd = -1;
        error = fileSystem->createExclusive(QFile::encodeName(name), &fd);
        if (error == EEXIST)
            continue;
        if (error != 0)
            break;
        error = fileSystem->lockForWriting(fd);
        // Where the file system keeps no such locks, no clean-up can take the lock that it
        // needs before it removes a copy: the copy goes on unlocked.
        const bool noLocks = error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
        if ((error == 0 || noLocks) && sameFile(fd, name)) {
            *temporary = name;
            return fd;
        }
        qCDebug(lcDatabase).noquote() << "DataBaseUpdater: the backup's file" << name
                                      << "was taken before it was locked; another is made";
        // The file made here goes again, while the name is still this file and nothing was
        // written into it: what another program's clean-up holds (and would leave for its
        // grace period) or has replaced meanwhile is not ours to keep or to remove.
        struct stat info;
        if (sameFile(fd, name) && ::fstat(fd, &info) == 0 && info.st_size == 0
            && fileSystem->unlink(QFile::encodeName(name)) != 0)
            qCDebug(lcDatabase).noquote() << "DataBaseUpdater: the refused file" << name << "could not be removed";
        ::close(fd);
    }
    qCWarning(lcDatabase).noquote() << "DataBaseUpdater: no file for the backup of" << databasePath
                                    << (error ? std::strerror(error) : "(every file made was taken)");
    temporary->clear();
    return -1;
}

QString DataBaseUpdater::makeBackup(QSqlDatabase db)
{
    const QString path = QFileInfo(db.databaseName()).absoluteFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    removeStaleTemporaryBackups(path);
    // The copy is written under a name of its own and gets a backup's name only when it is
    // whole and on the disk: a stop or a kill in between leaves no file under a backup's name.
    QString temporary;
    const int fd = createLockedTemporary(path, &temporary);
    if (fd < 0)
        return QString();
    // Removes only our own file: the name still leads to the file that we made.
    const auto discard = [&]() {
        if (sameFile(fd, temporary)) {
            fileSystem->unlink(QFile::encodeName(temporary + QStringLiteral("-journal")));
            fileSystem->unlink(QFile::encodeName(temporary));
        }
        ::close(fd);
        return QString();
    };
    {
        // SQLite makes the copy into the empty file: a descriptor of our own on the open
        // database would drop the locks that SQLite holds on it when it is closed. The
        // descriptor of the copy stays open until SQLite has closed the copy.
        QSqlQuery copy(db);
        copy.prepare(QStringLiteral("VACUUM INTO ?;"));
        copy.addBindValue(temporary);
        const bool copied = copy.exec();
        const QString error = copy.lastError().text();
        copy.finish();
        if (!copied) {
            qCWarning(lcDatabase).noquote() << "DataBaseUpdater: could not copy the database to" << temporary << error;
            return discard();
        }
    }
    if (!sameFile(fd, temporary) || fileSystem->sync(fd) != 0) {
        qCWarning(lcDatabase).noquote() << "DataBaseUpdater: the copy" << temporary << "could not be written to the disk";
        return discard();
    }
    // A backup left by an earlier attempt may be the only copy of the database as it was
    // before any step ran: it is kept, and this copy takes the next free name.
    QString backup;
    int failure = EEXIST;
    for (int attempt = 0; attempt < 1000 && failure == EEXIST; ++attempt) {
        // Another program may take the name chosen before the copy gets it: the copy then
        // takes the next free name.
        backup = freeBackupPath(path, *fileSystem);
        failure = fileSystem->giveFreeName(fd, temporary, backup);
    }
    if (failure != 0) {
        qCWarning(lcDatabase).noquote() << "DataBaseUpdater: the copy could not be named" << backup
                                        << std::strerror(failure);
        return discard();
    }
    const bool synced = syncFolder(folder);
    ::close(fd);
    if (!synced) {
        // The copy is whole under its name; only its entry in the folder may not yet be on
        // the disk. It is kept: removing it could remove the only copy of an earlier run.
        qCWarning(lcDatabase).noquote() << "DataBaseUpdater: the folder of" << backup << "could not be synchronised";
    }
    return backup;
}

bool DataBaseUpdater::upgradeToCurrent(QSqlDatabase db)
{
    const int index = currentVersionIndex(db);
    if (index == unknownIndex || index == newestIndex)
        return false;
    // The file as it was, kept beside it before anything changes.
    if (QFileInfo(db.databaseName()).isFile()) {
        // What is committed but still in the write-ahead log goes into the file first.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        if (makeBackup(db).isEmpty())
            return false;
    }
    return migrate(db, newestIndex);
}

bool DataBaseUpdater::migrate(QSqlDatabase db, int target)
{
    const int current = currentVersionIndex(db);
    if (target < current)
        return false;
    if (target == current)
        return true;
    if (target == current + 1) {
        qCDebug(lcDatabase) << "MIGRATE" << versionName(target) << versionName(current);
        return runStep(db, target);
    }
    for (int c = current + 1; c <= newestIndex && c <= target; ++c) {
        if (!migrate(db, c))
            return false;
    }
    return true;
}

bool DataBaseUpdater::runStep(QSqlDatabase db, int target)
{
    if (!db.transaction()) {
        qCWarning(lcDatabase) << "DataBaseUpdater: no transaction for the step to" << versionName(target)
                              << db.lastError().text();
        return false;
    }
    bool ok = true;
    switch (target) {
    case 1:
    case 2:
    case 3:
        ok = DBVersionTranstion_2_0_6().run(db);
        break;
    case 4:
        ok = DBVersionTransition_2_0_7().run(db);
        break;
    case 5:
        ok = DBVersionTranstion_2_0_8().run(db);
        break;
    case 6:
        ok = DBVersionTransition_current().run(db);
        break;
    default:
        break;
    }
    if (!ok) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        qCWarning(lcDatabase) << "DataBaseUpdater: commit of the step to" << versionName(target) << "failed"
                              << db.lastError().text();
        db.rollback();
        return false;
    }
    return true;
}

bool runLadderStatements(QSqlDatabase db, const QList<LadderStatement>& statements, const QString& version,
                         const char* prefix)
{
    QSqlQuery q(db);
    for (const LadderStatement& statement : statements) {
        bool ran = q.prepare(statement.text);
        for (const QVariant& value : statement.values)
            q.addBindValue(value);
        ran = ran && q.exec();
        if (!ran) {
            qCWarning(lcDatabase) << prefix << q.lastError().text();
            return false;
        }
    }
    bool ok = true;
    if (!q.exec(QStringLiteral("DELETE FROM tovik_version;"))) {
        qCWarning(lcDatabase) << prefix << q.lastError().text();
        ok = false;
    }
    q.prepare(QStringLiteral("INSERT INTO tovik_version VALUES (?);"));
    q.addBindValue(version);
    if (!q.exec()) {
        qCWarning(lcDatabase) << prefix << q.lastError().text();
        ok = false;
    }
    return ok;
}

bool DBVersionTranstion_2_0_6::run(QSqlDatabase db)
{
    const QStringList tables = db.tables(QSql::Tables);
    QList<LadderStatement> statements;
    if (!tables.contains(QStringLiteral("tb_settings"))) {
        statements << LadderStatement{QStringLiteral("CREATE TABLE tb_settings ( id TEXT PRIMARY KEY, tag_tb_selection TEXT, "
                                                     "tag_relations_tb_selection TEXT, tag_requirments_selection TEXT, "
                                                     "file_and_link_selection TEXT, browsing_tree_selection TEXT );"),
                                      {}};
        statements << LadderStatement{QStringLiteral("INSERT INTO tb_settings (id, tag_tb_selection, tag_relations_tb_selection, "
                                                     "tag_requirments_selection,file_and_link_selection, "
                                                     "browsing_tree_selection) VALUES('', '', '', '', '', '')"),
                                      {}};
    }
    if (!tables.contains(QStringLiteral("tb_settings_tag_rlat_expansion")))
        statements << LadderStatement{QStringLiteral("CREATE TABLE tb_settings_tag_rlat_expansion( relationship_path TEXT PRIMARY "
                                                     "KEY, expanded BOOLEAN, CHECK( length(relationship_path>0) ));"),
                                      {}};
    return runLadderStatements(db, statements, QStringLiteral("2.0.6"), "DBVersionTranstion_2_0_6 :");
}

bool DBVersionTransition_2_0_7::run(QSqlDatabase db)
{
    qCDebug(lcDatabase) << "DataBase migrating to v 2.0.7";
    QList<LadderStatement> statements;
    if (db.tables(QSql::Tables).contains(QStringLiteral("file_paths"))) {
        if (!columnExists(db, QStringLiteral("file_paths"), QStringLiteral("rel_path")))
            statements << LadderStatement{QStringLiteral("ALTER TABLE file_paths ADD rel_path TEXT;"), {}};
        // Relative paths are taken from the folder of the database being upgraded, which
        // is where the program later resolves them.
        const QDir base = QFileInfo(db.databaseName()).absoluteDir();
        QSqlQuery q(db);
        if (q.exec(QStringLiteral("SELECT path FROM file_paths"))) {
            while (q.next()) {
                const QString path = q.value(0).toString();
                statements << LadderStatement{QStringLiteral("UPDATE file_paths SET rel_path = ? WHERE path = ?;"),
                                              {base.relativeFilePath(path), path}};
            }
        }
    }
    return runLadderStatements(db, statements, QStringLiteral("2.0.7"), "DBVersionTranstion_2_0_7 :");
}

bool DBVersionTranstion_2_0_8::run(QSqlDatabase db)
{
    qCDebug(lcDatabase) << "DataBase migrating to v 2.0.8";
    const QStringList tables = db.tables(QSql::Tables);
    QList<LadderStatement> statements;
    if (!tables.contains(QStringLiteral("tb_autolinks")))
        statements << LadderStatement{
            QStringLiteral("CREATE TABLE tb_autolinks ( link_id TEXT PRIMARY KEY, link_abs_path TEXT, link_rel_path TEXT );"), {}};
    if (!tables.contains(QStringLiteral("tb_nodes_autolinks")))
        statements << LadderStatement{QStringLiteral("CREATE TABLE tb_nodes_autolinks ( link_id TEXT, node_id INTEGER );"), {}};
    if (tables.contains(QStringLiteral("scheme_version")))
        statements << LadderStatement{QStringLiteral("DELETE FROM scheme_version;"), {}};
    else
        statements << LadderStatement{QStringLiteral("CREATE TABLE scheme_version (version TEXT);"), {}};
    statements << LadderStatement{QStringLiteral("INSERT INTO scheme_version (version) VALUES (?);"),
                                  {QStringLiteral("2.0.8")}};
    return runLadderStatements(db, statements, QStringLiteral("2.0.8"), "DBVersionTranstion_2_0_8 :");
}

bool DBVersionTransition_current::run(QSqlDatabase db)
{
    const QList<LadderStatement> statements = {
        {QStringLiteral("DELETE FROM scheme_version;"), {}},
        {QStringLiteral("INSERT INTO scheme_version (version) VALUES (?);"), {schemeVersion}}};
    return runLadderStatements(db, statements, programVersion, "DBVersionTransition_current :");
}
