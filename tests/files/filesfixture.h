#pragma once

// A small local database for the files tests: created fresh in a temporary folder and
// opened as the shared database; rows are added through the shared database fixture.

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/filecache.h"
#include "databasefixture.h"

class FilesFixture
{
public:
    struct Row {
        QString name;
        quint64 size = 0;
        quint32 added = 0;
        quint32 modified = 0;
        quint64 loadId = 1;
        QString description;
        bool internal = true;
        QString absolutePath; // external files
        QString relativePath;
        QImage thumbnail;     // stored as PNG when not null
    };

    // Creates the database file name in the fixture's folder and opens it as the shared
    // database (closing whatever the shared instance had open).
    bool open(const QString& name = QStringLiteral("files.tov"))
    {
        path = dir.filePath(name);
        if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
            return false;
        if (!sharedDatabase) {
            owned.reset(new Database());
            sharedDatabase = owned.get();
        }
        return sharedDatabase->open(path) == Database::OpenSuccess;
    }

    // Opens the shared database on a server database instead.
    bool openServer(const DBDetails& details)
    {
        if (!sharedDatabase) {
            owned.reset(new Database());
            sharedDatabase = owned.get();
        }
        return sharedDatabase->open(details) == Database::OpenSuccess;
    }

    // Adds a files row with the id and returns the id.
    id addFile(id file, const Row& row)
    {
        DatabaseFixture::File f(row.name, row.internal ? DatabaseFixture::Internal : DatabaseFixture::Linked);
        f.withId(file).withSize(qint64(row.size)).withDates(row.added, row.modified).withLoad(qint64(row.loadId));
        f.withDescription(row.description).withThumbnail(0);
        if (!row.internal)
            f.at(row.absolutePath, row.relativePath).withStorage(10000000 + file);
        if (!row.thumbnail.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            row.thumbnail.save(&buffer, "PNG");
            f.withThumbnail(qint64(file), png);
        }
        [&] { QVERIFY(rows().addFile(f) == file); }();
        return file;
    }

    id addFile(id file, const QString& name, quint64 size = 0)
    {
        Row row;
        row.name = name;
        row.size = size;
        return addFile(file, row);
    }

    // Adds count files with the ids first, first + 1, ...: the file with the id first + i is
    // internal when internal(i) says so, else linked (a path row of its own). One transaction,
    // one prepared statement per row, for the selections of thousands of files.
    bool addManyFiles(id first, int count, const std::function<bool(int)>& internal)
    {
        if (!sharedDatabase->beginTransaction())
            return false;
        const QString pathInsert = QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) VALUES (?, ?, ?);");
        const QString fileInsert = QStringLiteral(
            "INSERT INTO files (file_id, file_name, file_description, file_size, addition_date, modification_date, "
            "id_code, load_id, storage_id, thumbnail_id, data_checksum, internal) "
            "VALUES (?, ?, ?, 1, 0, 0, ?, 1, ?, 0, 1, ?);");
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            const qint64 file = qint64(first) + i;
            const QString name = QStringLiteral("many-%1.txt").arg(file);
            const bool inside = internal(i);
            const qint64 storage = 20000000 + file;
            if (!inside)
                ok = sharedDatabase->execPrepared(pathInsert, {storage, dir.filePath(name), name});
            ok = ok
                && sharedDatabase->execPrepared(fileInsert, {file, name, QString(),
                                                             QStringLiteral("M%1").arg(file, 6, 36, QLatin1Char('0')),
                                                             storage, inside ? 1 : 0});
        }
        if (!ok) {
            sharedDatabase->rollback();
            return false;
        }
        return sharedDatabase->commit();
    }

    void addTag(id tag, const QString& name) { QVERIFY(rows().addTag(name, tag) == tag); }

    void link(id file, id tag) { QVERIFY(rows().link(file, tag)); }

    void run(const QString& statement, const QVariantList& values = QVariantList())
    {
        QSqlQuery q = sharedDatabase->query(statement, true, values);
        QVERIFY2(q.isActive(), qPrintable(statement));
    }

    // The contents query of every file with an id in [first, last].
    static QString rangeQuery(id first, id last)
    {
        return QStringLiteral("SELECT DISTINCT * FROM files AS t0 WHERE t0.file_id >= %1 AND t0.file_id <= %2;")
            .arg(first)
            .arg(last);
    }

    // Waits until every row's record is loaded and announced to the views.
    static bool waitForAllLoaded(ContentsModel& model)
    {
        FileLoadingThread* loader = model.loadingThread();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            bool all = !loader->isRunning();
            for (id file : model.rowIds())
                if (!FileCache::contains(file))
                    all = false;
            if (all) {
                // Deliver what the finished run sent, then nothing is left to announce.
                QCoreApplication::processEvents();
                if (!model.hasPendingAnnouncements())
                    return true;
            }
            QTest::qWait(5);
        }
        return false;
    }

    QTemporaryDir dir;
    QString path;

private:
    // The builders of the shared database.
    DatabaseFixture& rows()
    {
        if (!builder || builder->database() != sharedDatabase)
            builder.reset(new DatabaseFixture(sharedDatabase));
        return *builder;
    }

    std::unique_ptr<DatabaseFixture> builder;
    std::unique_ptr<Database> owned;
};
