/*
 * Fills a database with test rows by turning builder calls into INSERT statements with bound
 * values. The builders write through exec(), which uses the named driver connection when there is
 * one and db otherwise. Where an id is left at 0, nextId() picks one, and rows that a files row
 * refers to are written before it. No transaction spans a builder's statements, so rows written
 * before a failure stay. The constructors return no error, so callers check ok() before relying on
 * the database.
 */
#include "databasefixture.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "database/dbspecifier.h"

DatabaseFixture::DatabaseFixture(const QString& path, Opening how) : filePath(path)
{
    if (how == Create) {
        // SQLite creates a missing file but not a missing folder, so the folder has to be there
        // first.
        QDir().mkpath(QFileInfo(path).absolutePath());
        created = Database::createNewSQLiteDB(path) == Database::OpenSuccess;
    } else {
        // This only tells that the file exists; whether it could be opened shows in ok(). Without
        // a file db stays null, and exec() then fails with "no database".
        created = QFileInfo(path).isFile();
    }
    if (created) {
        owned.reset(new Database(DBSpecifier(path), true));
        db = owned.get();
    }
}

// Reading db from owned works because owned is declared first in the class and is therefore
// initialised first.
DatabaseFixture::DatabaseFixture(const DBDetails& server)
    : owned(new Database(DBSpecifier(server), true)), db(owned.get()), created(true)
{
}

// Since owned stays empty, close() and the destructor leave this database alone. A null pointer is
// accepted and makes ok() false.
DatabaseFixture::DatabaseFixture(Database* open) : db(open), created(open != nullptr)
{
    if (open && open->isLocal())
        filePath = open->getDBSpecifier().path();
}

// The unnamed bool only separates this constructor from the one that takes a file path.
DatabaseFixture::DatabaseFixture(const QString& connectionName, bool) : connection(connectionName), created(true)
{
    // Passing false keeps Qt from opening the connection as a side effect of looking it up.
    filePath = QSqlDatabase::database(connectionName, false).databaseName();
}

std::unique_ptr<DatabaseFixture> DatabaseFixture::onConnection(const QString& connectionName)
{
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<DatabaseFixture>(new DatabaseFixture(connectionName, true));
}

DatabaseFixture::~DatabaseFixture()
{
    close();
}

bool DatabaseFixture::ok() const
{
    if (!created)
        return false;
    // The connection is checked first because db is null for such a fixture.
    if (!connection.isEmpty())
        return QSqlDatabase::database(connection, false).isOpen();
    return db && db->isOpen();
}

void DatabaseFixture::close()
{
    // The Database object lives on until the fixture goes, so pointers from database() stay valid
    // after closing.
    if (owned)
        owned->close();
}

bool DatabaseFixture::exec(const QString& statement, const QVariantList& values)
{
    QSqlError error;
    if (!connection.isEmpty()) {
        QSqlQuery q(QSqlDatabase::database(connection, false));
        q.prepare(statement);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec())
            error = q.lastError();
    } else if (!db) {
        error = QSqlError(QStringLiteral("no database"), QString(), QSqlError::ConnectionError);
    } else {
        const QSqlQuery q = db->query(statement, false, values);
        // An active query passes on its empty error, which counts as success. A query that is
        // neither active nor in error did not run, so it gets an error here; otherwise a builder
        // would report a row that was never written.
        error = q.isActive() || q.lastError().isValid() ? q.lastError()
                                                         : QSqlError(QStringLiteral("the database is closed"),
                                                                     QString(), QSqlError::ConnectionError);
    }
    if (error.isValid()) {
        qWarning().noquote() << "test database statement failed:" << statement << error.text();
        return false;
    }
    return true;
}

QVariant DatabaseFixture::value(const QString& statement, const QVariantList& values)
{
    if (!connection.isEmpty()) {
        QSqlQuery q(QSqlDatabase::database(connection, false));
        q.prepare(statement);
        for (const QVariant& v : values)
            q.addBindValue(v);
        // A query just executed stands before its first row and needs next(). The result of
        // db->query() below is read where it already stands. Unlike exec(), a failure here gives
        // no warning, only an invalid value.
        return q.exec() && q.next() ? q.value(0) : QVariant();
    }
    if (!db)
        return QVariant();
    const QSqlQuery q = db->query(statement, false, values);
    return q.isValid() ? q.value(0) : QVariant();
}

// Gives 1 for an empty table, and 8 when the ids are 1 and 7, as gaps are not filled. Table and
// column names cannot be bound, so they go into the text and must be plain identifiers.
quint64 DatabaseFixture::nextId(const char* table, const char* column)
{
    return value(QStringLiteral("SELECT COALESCE(MAX(%1), 0) + 1 FROM %2;")
                     .arg(QLatin1String(column), QLatin1String(table)))
        .toULongLong();
}

id DatabaseFixture::addTag(const QString& name, id tag, const QString& description, qint64 created,
                        const QVariant& createdBy)
{
    if (tag == 0)
        tag = nextId("tags", "tag_id");
    const bool written = exec(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, "
                                             "created_by) VALUES (?, ?, ?, ?, ?);"),
                              {qint64(tag), name, description, created, createdBy});
    return written ? tag : 0;
}

id DatabaseFixture::addFile(const File& file)
{
    const id fileId = file.file != 0 ? file.file : nextId("files", "file_id");
    quint64 storage = file.storage;
    if (file.kind == Linked) {
        if (storage == 0)
            storage = nextId("file_paths", "path_id");
        // Without a path no file_paths row is written, but the files row still gets the storage
        // id.
        if (!file.path.isEmpty()
            && !exec(QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (?, ?, ?);"),
                     {qint64(storage), file.path, file.relativePath}))
            return 0;
    } else {
        if (storage == 0)
            storage = file.blocks.isEmpty() ? fileId : file.blocks.first();
        // A null array stores nothing, while an empty one that is not null still gets one empty
        // block.
        if (!file.contents.isNull()) {
            const QList<quint64> blocks = file.blocks.isEmpty()
                                              ? consecutiveBlocks(storage, file.contents.size(), file.blockSize)
                                              : file.blocks;
            if (!storeBlocks(file.contents, blocks, file.blockSize))
                return 0;
        }
    }
    if (!file.thumbnailBytes.isEmpty()
        && !exec(QStringLiteral("INSERT INTO thumbnails (thumbnail_id, thumbnail) VALUES (?, ?);"),
                 {file.thumbnail, file.thumbnailBytes}))
        return 0;
    // A size that was set wins over the real length, so a row can claim a large file without
    // storing one.
    const qint64 size = file.size >= 0 ? file.size : file.contents.size();
    // File 42 becomes "C000042". Six digits is a minimum, so 1234567 is not cut.
    const QString idCode = file.idCode.isEmpty() ? QStringLiteral("C%1").arg(fileId, 6, 10, QLatin1Char('0'))
                                                 : file.idCode;
    const bool written =
        exec(QStringLiteral("INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, "
                            "modification_date, id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);"),
             {qint64(fileId), file.name, file.description, size, file.added, file.modified, idCode, file.loadId,
              qint64(storage), file.thumbnail, qint64(file.checksum), file.kind == Internal ? 1 : 0});
    return written ? fileId : 0;
}

id DatabaseFixture::addFile(const QString& name, Kind kind, const QString& path, qint64 size, const QByteArray& contents)
{
    File file(name, kind);
    file.size = size;
    file.contents = contents;
    // The path is ignored for internal files. For linked ones the contents are not stored and only
    // supply the size when none is given.
    if (kind == Linked) {
        file.path = path;
        file.relativePath = QFileInfo(path).fileName();
    }
    return addFile(file);
}

bool DatabaseFixture::link(id file, id tag)
{
    return exec(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (?, ?);"), {qint64(file), qint64(tag)});
}

id DatabaseFixture::addNodeRow(id node, id tag, int trOptions, bool inverted)
{
    if (node == 0)
        node = nextId("tb_nodes", "node_id");
    const bool written = exec(QStringLiteral("INSERT INTO tb_nodes (node_id, tag_id, tr_options, inverted) "
                                             "VALUES (?, ?, ?, ?);"),
                              {qint64(node), qint64(tag), trOptions, inverted ? 1 : 0});
    return written ? node : 0;
}

bool DatabaseFixture::linkNode(id parent, id child, qint64 tree)
{
    // Without a tree the column is left out of the statement, so this form does not depend on
    // browsing_tree_id being there.
    if (tree < 0)
        return exec(QStringLiteral("INSERT INTO tb_node_links (parent_id, child_id) VALUES (?, ?);"),
                    {qint64(parent), qint64(child)});
    return exec(QStringLiteral("INSERT INTO tb_node_links (parent_id, child_id, browsing_tree_id) VALUES (?, ?, ?);"),
                {qint64(parent), qint64(child), tree});
}

id DatabaseFixture::addNode(id tag, id parent, id node, int trOptions, bool inverted, qint64 tree)
{
    node = addNodeRow(node, tag, trOptions, inverted);
    // When linking fails the result is 0, although the node's row has been written.
    return node != 0 && linkNode(parent, node, tree) ? node : 0;
}

id DatabaseFixture::addGroup(const QString& name, const idList& tags, id group)
{
    if (group == 0)
        group = nextId("tag_groups", "tag_group_id");
    if (!exec(QStringLiteral("INSERT INTO tag_groups (tag_group_id, name) VALUES (?, ?);"), {qint64(group), name}))
        return 0;
    for (id tag : tags)
        if (!exec(QStringLiteral("INSERT INTO tag_group_links (tag_id, tag_group_id) VALUES (?, ?);"),
                  {qint64(tag), qint64(group)}))
            return 0;
    return group;
}

bool DatabaseFixture::addRelationship(const QString& relationshipPath)
{
    return exec(QStringLiteral("INSERT INTO tag_relationships (relationship_path) VALUES (?);"), {relationshipPath});
}

// Ten bytes in blocks of 4 with ids 5, 9, 6 are stored as pieces of 4, 4 and 2 bytes that continue
// at 9, 6 and 0, where 0 ends the chain. The ids must cover all the bytes, as nothing past the
// last block is stored.
bool DatabaseFixture::storeBlocks(const QByteArray& bytes, const QList<quint64>& blockIds, qint64 blockSize)
{
    for (int i = 0; i < blockIds.size(); ++i) {
        const QByteArray piece = bytes.mid(int(i * blockSize), int(blockSize));
        const quint64 next = i + 1 < blockIds.size() ? blockIds.at(i + 1) : 0;
        if (!exec(QStringLiteral("INSERT INTO storage_info (storage_id, continue_id) VALUES (?, ?);"),
                  {qint64(blockIds.at(i)), qint64(next)})
            || !exec(QStringLiteral("INSERT INTO storage (storage_id, data) VALUES (?, ?);"),
                     {qint64(blockIds.at(i)), piece}))
            return false;
    }
    return true;
}

QList<quint64> DatabaseFixture::consecutiveBlocks(quint64 first, qint64 size, qint64 blockSize)
{
    QList<quint64> ids;
    // Rounds up: 10 bytes in blocks of 4 give 13 / 4 = 3 blocks. Size 0 gives 3 / 4 = 0, which is
    // raised to 1. The block size must not be 0.
    const qint64 count = qMax<qint64>(1, (size + blockSize - 1) / blockSize);
    for (qint64 i = 0; i < count; ++i)
        ids << first + quint64(i);
    return ids;
}

bool DatabaseFixture::writeDiskFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Opening for writing empties an existing file. A short write counts as failure too, since the
    // number of bytes written is compared.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
