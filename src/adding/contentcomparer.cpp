#include "adding/contentcomparer.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include "adding/filewriter.h"
#include "adding/regularfile.h"
#include "adding/stoppedexception.h"
#include "adding/stopper.h"
#include "database/database.h"

namespace {
constexpr qint64 chunk = 1 << 20;

bool openBoth(QFile& a, const QString& pathA, QFile& b, const QString& pathB)
{
    return RegularFile::open(a, pathA) == RegularFile::Opened && RegularFile::open(b, pathB) == RegularFile::Opened;
}
} // namespace

bool ContentComparer::sameFiles(const QString& pathA, const QString& pathB, Stopper* stopper)
{
    QFile a(pathA), b(pathB);
    if (!openBoth(a, pathA, b, pathB) || a.size() != b.size())
        return false;
    if (QFileInfo(pathA).canonicalFilePath() == QFileInfo(pathB).canonicalFilePath())
        return true;
    while (true) {
        if (stopper && stopper->getStopFlag())
            throw stoppedException();
        const QByteArray x = a.read(chunk);
        const QByteArray y = b.read(chunk);
        if (x != y)
            return false;
        if (x.isEmpty())
            return a.atEnd() && b.atEnd();
    }
}

bool ContentComparer::sameAsDatabaseFile(const QString& path, id file, Database* database, Stopper* stopper)
{
    QSqlQuery row = database->query(
        QStringLiteral("SELECT internal, storage_id, file_size FROM files WHERE file_id=%1;").arg(file));
    if (!row.isValid())
        return false;
    const bool internal = row.value(0).toInt() == 1;
    const quint64 storageId = row.value(1).toULongLong();
    const qint64 size = row.value(2).toLongLong();
    row.finish();

    if (!internal) {
        database->relocateFilePaths(file);
        const QString stored = database->getAbsoluteFilePath(file);
        return !stored.isEmpty() && sameFiles(path, stored, stopper);
    }

    QFile disk(path);
    if (RegularFile::open(disk, path) != RegularFile::Opened || disk.size() != size)
        return false;
    QSet<quint64> visited;
    quint64 current = storageId;
    qint64 compared = 0;
    while (true) {
        if (stopper && stopper->getStopFlag())
            throw stoppedException();
        if (current == 0 || visited.contains(current))
            return false;
        visited.insert(current);
        QSqlQuery block = database->query(
            QStringLiteral("SELECT storage.data, storage_info.continue_id FROM storage, storage_info "
                           "WHERE storage.storage_id=%1 AND storage_info.storage_id=%1;")
                .arg(current));
        if (!block.isValid())
            return false;
        const QByteArray data = block.value(0).toByteArray();
        const quint64 next = block.value(1).toULongLong();
        block.finish();
        if (compared + data.size() > size || disk.read(data.size()) != data)
            return false;
        compared += data.size();
        if (next == 0)
            return compared == size && disk.atEnd();
        current = next;
    }
}
