#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <memory>

#include "database/database.h"
#include "database/dbdetails.h"
#include "database/types.h"

// A database for a test, filled through small builders that write the rows the program
// stores: tags, files (stored or linked), their links, browsing nodes, tag groups and
// relationships. Every builder binds its values, so names may hold quotes and the
// characters of statements; each returns the id it wrote (0 when writing failed, with a
// warning naming the statement).
//
// It either makes the database (a new local file at a chosen path through the program's own
// Database) or opens one (a local file, or a server database such as a PgTestDatabase
// made), or fills one that is already open (the shared database of a fixture), or writes
// through a plain driver connection (files that the program is not to open itself, like the
// source of an import).
class DatabaseFixture
{
public:
    enum Kind { Internal, Linked };
    enum Opening { Create, OpenExisting };

    // A row of files. Left at their defaults, the id is the next free one, the id code is
    // "C" and the id in six digits, the size is that of contents, the checksum is 0 and
    // there is no thumbnail. Internal files with contents get them stored as a chain of
    // blocks.
    struct File {
        File() = default;
        explicit File(const QString& name, Kind kind = Internal) : name(name), kind(kind) {}

        id file = 0;
        QString name;
        Kind kind = Internal;
        QString description = QStringLiteral("");
        qint64 size = -1;            // -1: contents.size()
        qint64 added = 0;
        qint64 modified = 0;
        QString idCode;              // empty: "C" and the file id in six digits
        qint64 loadId = 0;
        quint64 checksum = 0;
        QVariant thumbnail;          // thumbnail_id as written (left invalid: NULL)
        QByteArray thumbnailBytes;   // when not empty, stored as the thumbnail row first
        // Internal: the storage id (0: the file id), or the first of the blocks written.
        // Linked: the id of its file_paths row (0: the next free one), which is written when
        // path is given.
        quint64 storage = 0;
        QByteArray contents;         // internal files: stored in blocks when not null
        qint64 blockSize = maxBlockSize;
        QList<quint64> blocks;       // block ids to use, in order (empty: from storage on)
        QString path;                // linked files: the absolute path and the one relative
        QString relativePath;        // to the database's folder

        File& withId(id value) { file = value; return *this; }
        File& withSize(qint64 value) { size = value; return *this; }
        File& withCode(const QString& value) { idCode = value; return *this; }
        File& withStorage(quint64 value) { storage = value; return *this; }
        File& withChecksum(quint64 value) { checksum = value; return *this; }
        File& withLoad(qint64 value) { loadId = value; return *this; }
        File& withDescription(const QString& value) { description = value; return *this; }
        File& withDates(qint64 addedAt, qint64 modifiedAt) { added = addedAt; modified = modifiedAt; return *this; }
        File& withThumbnail(const QVariant& value, const QByteArray& bytes = QByteArray())
        {
            thumbnail = value;
            thumbnailBytes = bytes;
            return *this;
        }
        File& withContents(const QByteArray& bytes, qint64 perBlock = maxBlockSize)
        {
            contents = bytes;
            blockSize = perBlock;
            return *this;
        }
        File& at(const QString& absolutePath, const QString& relative)
        {
            kind = Linked;
            path = absolutePath;
            relativePath = relative;
            return *this;
        }
    };

    // A new local database at path (its folder is made when missing), or the one that is
    // there already; opened unlisted.
    explicit DatabaseFixture(const QString& path, Opening how = Create);
    // A server database given by its connection details (a PgTestDatabase's), opened unlisted.
    explicit DatabaseFixture(const DBDetails& server);
    // Fills a database that is already open; it stays open and is not deleted.
    explicit DatabaseFixture(Database* open);
    // Writes through the driver connection registered under connectionName (opened by the
    // caller, who also closes and removes it).
    static std::unique_ptr<DatabaseFixture> onConnection(const QString& connectionName);
    ~DatabaseFixture();
    DatabaseFixture(const DatabaseFixture&) = delete;
    DatabaseFixture& operator=(const DatabaseFixture&) = delete;

    // True when the database is there to write to.
    bool ok() const;
    // The local database's file (empty for a server).
    QString path() const { return filePath; }
    // The database instance (null when writing through a driver connection).
    Database* database() const { return db; }
    // Closes the database that this fixture opened, as tests do before the program opens it.
    void close();

    // Runs a statement with its values bound; false (with a warning) when it fails.
    bool exec(const QString& statement, const QVariantList& values = QVariantList());
    // The first column of the first row of a statement (invalid when there is none).
    QVariant value(const QString& statement, const QVariantList& values = QVariantList());

    // ---- builders
    id addTag(const QString& name, id tag = 0, const QString& description = QStringLiteral(""),
              qint64 created = 0, const QVariant& createdBy = QVariant());
    id addFile(const File& file);
    // A file called name: stored (with contents when given), or linked at path (its path
    // relative to the database's folder is the file name).
    id addFile(const QString& name, Kind kind = Internal, const QString& path = QString(), qint64 size = -1,
               const QByteArray& contents = QByteArray());
    bool link(id file, id tag);
    // A browsing node of tag under parent (0: the root); node 0 takes the next free id.
    // The link goes into browsing tree `tree` where it is given (servers keep several trees).
    id addNode(id tag, id parent = 0, id node = 0, int trOptions = 0, bool inverted = false, qint64 tree = -1);
    // A node row without a place in the tree, and a place for a node.
    id addNodeRow(id node, id tag, int trOptions = 0, bool inverted = false);
    bool linkNode(id parent, id child, qint64 tree = -1);
    // A tag group holding tags; group 0 takes the next free id.
    id addGroup(const QString& name, const idList& tags = idList(), id group = 0);
    bool addRelationship(const QString& relationshipPath);
    // Stores bytes as a chain of blocks of blockSize bytes in storage and storage_info,
    // blockIds[i] holding the i-th piece.
    bool storeBlocks(const QByteArray& bytes, const QList<quint64>& blockIds, qint64 blockSize = maxBlockSize);
    // Consecutive block ids from first, as many as size bytes need (at least one).
    static QList<quint64> consecutiveBlocks(quint64 first, qint64 size, qint64 blockSize);

    // Writes bytes to a file on disk, making its folder; false when that failed.
    static bool writeDiskFile(const QString& path, const QByteArray& bytes);

private:
    DatabaseFixture(const QString& connectionName, bool);
    quint64 nextId(const char* table, const char* column);

    std::unique_ptr<Database> owned;
    Database* db = nullptr;
    QString connection; // a driver connection to write through instead of db
    QString filePath;
    bool created = false;
};
