// Database: creating new local databases and checking a database after it is opened.
#include "database/database.h"
#include "database/databaselog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include "database/versions.h"
#include "database/databasereporter.h"
#include "database/indexbuilder.h"
#include "database/linkedfilelookup.h"
#include "database/serverindexbuilder.h"

void Database::checkAfterOpen()
{
    if (!isOpen())
        return;
    const DBSpecifier spec = getDBSpecifier();
    if (spec.type == DBSpecifier::LocalFile) {
        const QFileInfo info(spec.path());
        if (!info.isReadable())
            DatabaseReporter::deliver(DatabaseReporter::Critical, tr("Database Permissions"),
                                      tr("This database is not readable by this user."));
        readOnly = !info.isWritable();
        if (!readOnly) {
            // A write lock held by another program (an add in progress) is no reason to
            // take the database for read-only: its edits wait for the lock when they come.
            readOnly = probeWriteAccess() == WriteAccess::ReadOnly;
        }
    } else if (spec.type == DBSpecifier::RemoteServer) {
        const QSqlQuery versions = query(QStringLiteral("SELECT * FROM tovik_version;"), true);
        if (versions.lastError().isValid())
            DatabaseReporter::deliver(
                DatabaseReporter::Critical, tr("Database Permissions"),
                tr("This user does not have read access to all relevant tables in this database."));
        const WriteAccess access = probeWriteAccess();
        if (access != WriteAccess::Untested)
            readOnly = access != WriteAccess::Writable;
    }
    qCDebug(lcDatabase) << "======= Database readonly:" << (readOnly ? "true" : "false");

    if (!readOnly) {
        repairFilePaths();
        // The duplicate check of an add looks files up by checksum, and the question whether
        // a file on disk may be replaced looks linked files up by path and name. Server
        // databases have these indexes in their schema; a local database that another
        // program is writing to gets them at a later open.
        if (spec.type == DBSpecifier::LocalFile && probeWriteAccess() == WriteAccess::Writable) {
            QStringList statements{
                QStringLiteral("CREATE INDEX IF NOT EXISTS files_data_checksum_idx ON files (data_checksum);")};
            QStringList names{QStringLiteral("files_data_checksum_idx")};
            statements += LinkedFileLookup::indexStatements();
            names += LinkedFileLookup::indexNames();
            QStringList missing;
            bool endingMissing = false;
            for (int i = 0; i < statements.size(); ++i) {
                const bool known = query(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='index' AND name=?;"),
                                         false, {names.at(i)})
                                       .isValid();
                if (!known) {
                    missing << statements.at(i);
                    endingMissing = endingMissing || LinkedFileLookup::endingIndexNames().contains(names.at(i));
                }
            }
            // An index of the endings of paths costs several plain ones to build (each path is
            // cut twice): it goes to the background from fewer files.
            const int backgroundRows =
                endingMissing ? IndexBuilder::backgroundRows / 5 : IndexBuilder::backgroundRows;
            // Made at once where they are missing from a small database; for many files of the
            // window's database they are built in the background, and the window does not
            // wait. Until then every statement runs as it would without them.
            if (!missing.isEmpty()) {
                const QSqlQuery files = query(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM files LIMIT %1);")
                                                  .arg(backgroundRows + 1),
                                              false);
                const bool window = this == sharedDatabase && QCoreApplication::instance()
                                    && QThread::currentThread() == QCoreApplication::instance()->thread();
                if (window && files.isValid() && files.value(0).toInt() > backgroundRows)
                    IndexBuilder::instance()->build(spec.path(), missing);
                else
                    for (const QString& statement : qAsConst(missing))
                        query(statement, true);
            }
        }
        // A server database of an older schema lacks the look-up indexes: they are added
        // without blocking the other users, where this user may.
        if (spec.type == DBSpecifier::RemoteServer && !LinkedFileLookup::indexesPresent(this))
            ServerIndexBuilder::instance()->build(spec, LinkedFileLookup::indexes());
    }
    // Until the indexes exist, the linked files are read into a map for the question whether
    // a file may be replaced.
    LinkedFileLookup::prepare(this);
}

// One tag per name, whatever the letter case, held by the database itself (server
// databases have the index in their schema); made when a local database is opened. A
// database that already holds two tags of one name opens as before, without the index.
void Database::ensureUniqueTagNames()
{
    const QSqlQuery made = query(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS tags_lower_name_idx ON tags "
                                                "(lower(tag_name)) WHERE tag_name <> '';"),
                                 false);
    if (!made.lastError().isValid())
        return;
    QSqlQuery twice = query(QStringLiteral("SELECT tag_name FROM tags WHERE tag_name <> '' GROUP BY lower(tag_name) "
                                           "HAVING COUNT(*) > 1 LIMIT 1;"),
                            false);
    if (twice.isValid())
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("Tag names are not kept unique in this database: more than one tag is named \"%1\" "
                              "(letter case aside). Rename one of them and open the database again.")
                   .arg(twice.value(0).toString());
    else
        qCWarning(lcDatabase) << "The index that keeps tag names unique could not be made:" << made.lastError().text();
}

// Databases of older versions lack the table of linked files' paths, the column that
// tells stored files from linked ones, or both. Adds what is missing, all or nothing.
void Database::repairFilePaths()
{
    // Asks only whether the table is there: a count would read all of it.
    const bool tableMissing =
        query(QStringLiteral("SELECT 1 FROM file_paths LIMIT 1;"), false).lastError().isValid();
    const bool columnMissing = query(QStringLiteral("SELECT internal FROM files LIMIT 1;"), false).lastError().isValid();
    if (!tableMissing && !columnMissing)
        return;
    qCDebug(lcDatabase) << "repairing file paths: table missing" << tableMissing << "column missing" << columnMissing;
    if (!beginTransaction()) {
        qCWarning(lcDatabase) << "file path repair: no transaction";
        return;
    }
    bool ok = true;
    if (tableMissing)
        ok = !query(createTableStatements().at(1), true).lastError().isValid();
    if (ok && columnMissing)
        ok = !query(QStringLiteral("ALTER TABLE files ADD COLUMN internal INTEGER NOT NULL DEFAULT 1;"), true)
                  .lastError()
                  .isValid();
    if (!ok) {
        rollback();
        return;
    }
    if (!commit()) {
        // commit() has rolled back: nothing of the repair is stored.
        DatabaseReporter::deliver(DatabaseReporter::Critical, tr("Error Accessing Database"),
                                  tr("The database could not be brought up to date: storing the table of "
                                     "linked files' paths failed, and nothing was changed."));
    }
}

Database::WriteAccess Database::probeWriteAccess(QSqlDatabase connection)
{
    if (!connection.isValid() || !connection.isOpen())
        return WriteAccess::Untested;
    const bool local = connection.driverName() == QLatin1String("QSQLITE");
    int busyTimeout = -1;
    if (local) {
        // Ask for the write lock without waiting for it: a lock held by another connection
        // is an answer of its own, not a reason to block the caller.
        QSqlQuery q(connection);
        if (q.exec(QStringLiteral("PRAGMA busy_timeout;")) && q.next())
            busyTimeout = q.value(0).toInt();
        q.exec(QStringLiteral("PRAGMA busy_timeout=0;"));
    }
    WriteAccess access = WriteAccess::Untested;
    // The lock of the program's own index build is not another program's: the build gives
    // way, and the probe is made again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!connection.transaction())
            break;
        {
            QSqlQuery q(connection);
            if (q.exec(QStringLiteral("INSERT INTO file_tag VALUES(0,0);")))
                access = WriteAccess::Writable;
            else if (local && isBusyError(q.lastError()))
                access = WriteAccess::Busy;
            else
                access = WriteAccess::ReadOnly;
        }
        connection.rollback();
        if (access != WriteAccess::Busy || !IndexBuilder::giveWay())
            break;
    }
    if (busyTimeout >= 0)
        QSqlQuery(connection).exec(QStringLiteral("PRAGMA busy_timeout=%1;").arg(busyTimeout));
    return access;
}

Database::WriteAccess Database::probeWriteAccess()
{
    ConnectionUse use = useConnection();
    return probeWriteAccess(use.db);
}

bool Database::isReadOnly(QSqlDatabase connection)
{
    return probeWriteAccess(connection) == WriteAccess::ReadOnly;
}

bool Database::readsVersionTable(QSqlDatabase& db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT * from tovik_version;")))
        return true;
    qCDebug(lcDatabase) << "Simple query failed.\n" << q.lastError().text();
    return false;
}

void Database::showReadOnlyWarning()
{
    DatabaseReporter::deliver(DatabaseReporter::Information, tr("Read-only Database"),
                              tr("This database is read-only."));
}

QStringList Database::createTableStatements()
{
    return {
        QStringLiteral("CREATE TABLE files ( file_id INTEGER PRIMARY KEY, file_name TEXT, file_description TEXT, file_size INTEGER NOT NULL, addition_date INTEGER NOT NULL, modification_date INTEGER NOT NULL, id_code CHARACTER(7) NOT NULL UNIQUE,load_id INTEGER NOT NULL, storage_id INTEGER NOT NULL CHECK(storage_id>0), thumbnail_id INTEGER, data_checksum INTEGER NOT NULL,internal INTEGER NOT NULL,  CONSTRAINT checksum_valid CHECK(data_checksum>=0),  CONSTRAINT internal_bool CHECK(internal IN (0,1)) );"),
        QStringLiteral("CREATE TABLE file_paths (path_id INTEGER PRIMARY KEY, path TEXT NOT NULL, rel_path TEXT NOT NULL);"),
        QStringLiteral("CREATE TABLE thumbnails ( ") + "thumbnail_id INTEGER PRIMARY KEY, " + "thumbnail BLOB NOT NULL " + ");",
        QStringLiteral("CREATE TABLE file_tag ( file_id INTEGER NOT NULL, tag_id INTEGER NOT NULL, PRIMARY KEY (file_id, tag_id) );"),
        QStringLiteral("CREATE TABLE storage ( ") + "storage_id INTEGER PRIMARY KEY, " + "data LONGBLOB" + ");",
        QStringLiteral("CREATE TABLE storage_info ( ") + "storage_id INTEGER PRIMARY KEY, " + "continue_id INTEGER " + ");",
        QStringLiteral("CREATE TABLE tags ( tag_id INTEGER PRIMARY KEY, tag_name VARCHAR, tag_description VARCHAR, creation_date INTEGER NOT NULL, created_by TEXT);"),
        QStringLiteral("CREATE TABLE tag_group_links ( tag_id INTEGER NOT NULL, tag_group_id INTEGER NOT NULL, PRIMARY KEY (tag_id, tag_group_id) );"),
        QStringLiteral("CREATE TABLE tag_groups ( tag_group_id INTEGER PRIMARY KEY, name TEXT);"),
        QStringLiteral("CREATE TABLE tb_node_links ( ") + "parent_id INTEGER NOT NULL, " + "child_id INTEGER NOT NULL, " + "PRIMARY KEY (child_id) " + ");",
        QStringLiteral("CREATE TABLE tb_nodes ( node_id INTEGER PRIMARY KEY, tag_id INTEGER NOT NULL, tr_options INTEGER NOT NULL, inverted INTEGER NOT NULL, CONSTRAINT valid_node_id CHECK(node_id>0) );"),
        QStringLiteral("CREATE TABLE tb_autolinks ( link_id TEXT PRIMARY KEY, link_abs_path TEXT, link_rel_path TEXT );"),
        QStringLiteral("CREATE TABLE tb_nodes_autolinks ( link_id TEXT, node_id INTEGER );"),
        QStringLiteral("CREATE TABLE tag_relationships ( relationship_path TEXT PRIMARY KEY, CHECK( length(relationship_path)>0));"),
        QStringLiteral("CREATE TABLE file_group_links ( file_id INTEGER PRIMARY KEY, group_id INTEGER NOT NULL, creation_date INTEGER NOT NULL, created_by TEXT );"),
        QStringLiteral("CREATE TABLE file_groups ( group_id INTEGER PRIMARY KEY, group_name TEXT, group_type INTEGER NOT NULL, description TEXT, creation_date INTEGER NOT NULL, created_by TEXT );"),
        QStringLiteral("CREATE TABLE file_links ( parent_id INTEGER, child_Id INTEGER, notes TEXT, creation_date INTEGER NOT NULL, created_by TEXT, PRIMARY KEY(parent_id,child_id) ); "),
        QStringLiteral("CREATE TABLE hierarchy_group ( parent_id INTEGER, group_id INTEGER, PRIMARY KEY(parent_id,group_id) );"),
        QStringLiteral("CREATE TABLE file_version ( file_id INTEGER PRIMARY KEY, group_id INTEGER NOT NULL, revision_no INTEGER NOT NULL, version_no INTEGER NOT NULL, status TEXT, notes TEXT, updated_by TEXT ); "),
        QStringLiteral("CREATE TABLE tovik_version (version TEXT);"),
        QStringLiteral("INSERT INTO tovik_version VALUES (\"%1\");").arg(programVersion),
        QStringLiteral("CREATE TABLE scheme_version (version TEXT);"),
        QStringLiteral("INSERT INTO scheme_version (version) VALUES (\"%1\");").arg(schemeVersion),
    };
}

bool Database::createTables(QSqlDatabase connection)
{
    if (!connection.isOpen())
        return false;
    qCDebug(lcDatabase) << "Creating new database...";
    QSqlQuery q(connection);
    for (const QString& statement : createTableStatements()) {
        if (!q.exec(statement)) {
            qCDebug(lcDatabase).noquote() << statement << q.lastError().text();
            return false;
        }
    }
    return true;
}

int Database::createNewSQLiteDB(const QString& path)
{
    qCDebug(lcDatabase) << "Database::createNewSQLiteDB()\n";
    if (QFileInfo::exists(path))
        return FileAlreadyPresent;

    const QString name = registerNewConnectionName();
    int result;
    {
        // The new file is one of this process's open databases while it is being built.
        const OpenDatabaseFiles::Holder held(QFileInfo(path).absoluteFilePath());
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            discardConnection(db);
            for (int i = 0; i < 3; ++i) {
                if (!QFile::exists(path) || QFile::remove(path))
                    break;
            }
            return ErrorOpeningConnection;
        }
        // Large pages: file contents are stored as blobs of up to 10 MB, and with the
        // write-ahead log every page is written twice; 64 KiB pages write them about three
        // times faster than the default 4 KiB.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA page_size=65536;"));
        // One transaction: the new file holds the whole schema or nothing.
        bool ok = db.transaction();
        ok = ok && createTables(db);
        ok = ok && db.commit();
        if (ok)
            QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL;"));
        else
            db.rollback();
        discardConnection(db);
        result = ok ? OpenSuccess : ErrorCreatingTables;
    }
    if (result != OpenSuccess) {
        // The file did not exist before: leave nothing half-built behind.
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
    }
    return result;
}
