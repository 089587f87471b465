#pragma once

// Shared by the import tests: local databases and shell databases written row by row in the
// stored layout through the shared database fixture, and the file-adding worker
// running imports.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include "../adding/addingfixture.h"
#include "adding/databasecontentschoice.h"
#include "adding/stoppedexception.h"
#include "adding/filewriter.h"
#include "importexport/sqliteimporter.h"
#include "databasefixture.h"

namespace ImportFixture {

// Writes rows into a database file through a connection of its own. With create, a new local
// database is made first; with shell, its tables of contents, thumbnails are dropped as a
// shell database has them.
class DatabaseWriter
{
public:
    explicit DatabaseWriter(const QString& path, bool create = true, bool shell = false) : path(path)
    {
        if (create)
            Database::createNewSQLiteDB(path);
        name = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            db.open();
        }
        if (shell)
            for (const char* table : {"storage", "storage_info", "thumbnails"})
                exec(QStringLiteral("DROP TABLE %1;").arg(QLatin1String(table)));
    }
    ~DatabaseWriter()
    {
        builder.reset();
        QSqlDatabase::database(name).close();
        QSqlDatabase::removeDatabase(name);
    }

    bool exec(const QString& statement, const QVariantList& values = QVariantList())
    {
        QSqlQuery q(QSqlDatabase::database(name));
        q.prepare(statement);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            qWarning() << "fixture statement failed:" << statement << q.lastError().text();
            return false;
        }
        return true;
    }

    void addTag(id tag, const QString& tagName, const QString& description = QString(), const QVariant& created = 1000)
    {
        rows().addTag(tagName, tag, description, created.toLongLong(), QStringLiteral("tester"));
    }

    // An internal file: its bytes as a chain of blocks of blockSize bytes from firstBlock on.
    void addInternalFile(id file, const QString& fileName, const QByteArray& bytes, const QString& description = QString(),
                         qint64 blockSize = 4, id firstBlock = 0, const QString& idCode = QString(), id thumbnail = 0)
    {
        if (firstBlock == 0)
            firstBlock = file * 100;
        rows().storeBlocks(bytes, DatabaseFixture::consecutiveBlocks(firstBlock, bytes.size(), blockSize), blockSize);
        addFileRow(file, fileName, description, bytes.size(), FileWriter::checksumOf(bytes), firstBlock, true, idCode,
                   thumbnail);
    }

    // A file linked at path (the file's bytes give its size and checksum).
    void addExternalFile(id file, const QString& fileName, const QString& linkedPath, const QByteArray& bytes,
                         const QString& description = QString(), const QString& idCode = QString())
    {
        DatabaseFixture::File row = fileRow(file, fileName, description, bytes.size(), FileWriter::checksumOf(bytes), idCode, 0);
        row.at(linkedPath, QStringLiteral("old/relative")).withStorage(file + 500);
        rows().addFile(row);
    }

    // A row of files as a shell carries it: no contents, only size and checksum.
    void addFileRow(id file, const QString& fileName, const QString& description, qint64 size, quint32 checksum,
                    id storage, bool internal, QString idCode = QString(), id thumbnail = 0)
    {
        DatabaseFixture::File row = fileRow(file, fileName, description, size, checksum, idCode, thumbnail);
        row.kind = internal ? DatabaseFixture::Internal : DatabaseFixture::Linked;
        row.withStorage(storage);
        rows().addFile(row);
    }

    void tagFile(id file, id tag) { rows().link(file, tag); }
    void addNode(id node, id tag, int trOptions = 1, int inverted = 0)
    {
        rows().addNodeRow(node, tag, trOptions, inverted != 0);
    }
    void link(id parent, id child) { rows().linkNode(parent, child); }
    void addRelationship(const QString& pathText) { rows().addRelationship(pathText); }
    void addGroup(id group, const QString& groupName, const idList& tags) { rows().addGroup(groupName, tags, group); }

    // The shared builders, writing through this connection.
    DatabaseFixture& rows()
    {
        if (!builder)
            builder = DatabaseFixture::onConnection(name);
        return *builder;
    }

    QString path;
    QString name;

private:
    static DatabaseFixture::File fileRow(id file, const QString& fileName, const QString& description, qint64 size,
                                      quint32 checksum, QString idCode, id thumbnail)
    {
        if (idCode.isEmpty())
            idCode = QStringLiteral("TST%1").arg(file, 4, 10, QLatin1Char('0'));
        DatabaseFixture::File row(fileName);
        row.withId(file)
            .withDescription(description)
            .withSize(size)
            .withDates(100, 1234567)
            .withCode(idCode)
            .withLoad(7)
            .withThumbnail(qint64(thumbnail))
            .withChecksum(checksum);
        return row;
    }

    std::unique_ptr<DatabaseFixture> builder;
};

// A choice with every kind of content.
inline DatabaseContentsChoice everything(const QString& source, bool shell = false)
{
    DatabaseContentsChoice c;
    c.source = QFileInfo(source);
    c.files = c.tags = c.tagRelationships = c.tagBrowsingNodes = c.tagToFile = c.tagGroups = true;
    c.shell = shell;
    c.descriptions = DatabaseContentsChoice::AppendDescriptions;
    return c;
}

// Tells the running operation to stop, as the progress dialog's Cancel would, at the first
// poll of the stop flag at which countStatement (run by the operation, so it sees what the
// operation wrote) reaches stopAtCount.
class StoppingWorker : public FileAddWorker
{
public:
    QString countStatement = QStringLiteral("SELECT COUNT(*) FROM files;");
    qint64 stopAtCount = 1;
    StopType type = KeepProgress;
    qint64 countAtStop = -1;
    bool getStopFlag() override
    {
        if (countAtStop < 0 && getState() == Processing && database()->isOpen()) {
            const QSqlQuery q = database()->query(countStatement);
            if (q.isValid() && q.value(0).toLongLong() >= stopAtCount) {
                countAtStop = q.value(0).toLongLong();
                sendStop(type);
            }
        }
        return FileAddWorker::getStopFlag();
    }
};

// Runs one import through the worker to its end.
inline bool runImport(AddingFixture::WorkerRun& run, const DatabaseContentsChoice& choice, int timeoutMs = 60000)
{
    const int before = run.finished;
    const int errorsBefore = run.errors.size();
    QMetaObject::invokeMethod(run.worker, choice.shell ? "importShellDB" : "importSQLiteDB", Qt::QueuedConnection,
                              Q_ARG(DatabaseContentsChoice, choice));
    // An import that fails ends with an error instead of the finished signal.
    if (!QTest::qWaitFor([&] { return run.finished > before || run.errors.size() > errorsBefore; }, timeoutMs))
        return false;
    return QTest::qWaitFor([&] { return run.worker->getState() == FileAddWorker::Ready; }, timeoutMs);
}

// The rows of a statement as text, one row per entry, columns joined by "|".
inline QStringList rows(Database* db, const QString& statement)
{
    QStringList out;
    QSqlQuery q = db->query(statement);
    if (q.isValid())
        do {
            QStringList cols;
            for (int i = 0; i < q.record().count(); ++i)
                cols << q.value(i).toString();
            out << cols.join(QLatin1Char('|'));
        } while (q.next());
    return out;
}

} // namespace ImportFixture

namespace ImportFixture {
// Every row of the tables an import writes, to show that a database was left as it was.
inline QStringList snapshot(Database* db)
{
    QStringList out;
    for (const char* table : {"files", "file_paths", "thumbnails", "file_tag", "storage_info", "tags", "tag_relationships",
                              "tag_groups", "tag_group_links", "tb_nodes", "tb_node_links"})
        for (const QString& row : rows(db, QStringLiteral("SELECT * FROM %1;").arg(QLatin1String(table))))
            out << QLatin1String(table) + QLatin1Char(':') + row;
    out << rows(db, QStringLiteral("SELECT storage_id, hex(data) FROM storage;"));
    out.sort();
    return out;
}
} // namespace ImportFixture
