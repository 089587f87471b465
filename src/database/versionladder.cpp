#include "database/versionladder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include "database/versions.h"
#include "database/databaselog.h"
#include "database/utilities.h"

int DataBaseUpdater::failingStepForTesting = -1;

static const QStringList ladder = {QStringLiteral("0.0.0"), QStringLiteral("0.5.3"), QStringLiteral("2.0.3"),
                                   QStringLiteral("2.0.6"), QStringLiteral("2.0.7"), QStringLiteral("2.0.8"),
                                   QStringLiteral("3.2.0")};

DataBaseUpdater::DataBaseUpdater(QObject* parent) : QObject(parent) {}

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
    QString path = backupPath(databasePath);
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = databasePath + QStringLiteral(".%1.backup").arg(n);
    return path;
}

bool DataBaseUpdater::upgradeToCurrent(QSqlDatabase db)
{
    const int index = currentVersionIndex(db);
    if (index == unknownIndex || index == newestIndex)
        return false;
    // The file as it was, kept beside it before anything changes.
    const QString path = db.databaseName();
    if (QFileInfo(path).isFile()) {
        // What is committed but still in the write-ahead log goes into the file first.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        // A backup left by an earlier attempt may be the only copy of the database as it was
        // before any step ran: it is kept, and this copy takes the next free name.
        const QString backup = freeBackupPath(path);
        // SQLite makes the copy: a descriptor of our own on the open file would drop the
        // locks that SQLite holds on it when it is closed.
        QSqlQuery copy(db);
        copy.prepare(QStringLiteral("VACUUM INTO ?;"));
        copy.addBindValue(backup);
        if (!copy.exec()) {
            qCWarning(lcDatabase) << "DataBaseUpdater: could not copy the database to" << backup
                                  << copy.lastError().text();
            copy.finish();
            QFile::remove(backup);
            return false;
        }
        copy.finish();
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
    if (ok && failingStepForTesting == target) {
        qCWarning(lcDatabase) << "DataBaseUpdater: step to" << versionName(target) << "made to fail";
        ok = false;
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
