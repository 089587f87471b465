/*
 * Turns the bytes of a picture into a PNG row of the table thumbnails. Bytes go from store through
 * a buffer to makeImage, which scales and centres the picture, and then to storeImage, which
 * encodes and inserts it. A caller that already has a thumbnail image enters at storeImage. The
 * caller keeps the running id: it is read for the insert and moved on after a successful one, so
 * the same variable must be passed again for the next picture.
 */
#include "files/thumbnailwriter.h"
#include "files/fileslog.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSqlError>
#include <QSqlQuery>

#include "files/thumbnailconstants.h"
#include "database/database.h"
#include "files/imagereading.h"

QImage ThumbnailWriter::makeImage(const QByteArray& imageBytes)
{
    if (imageBytes.isEmpty())
        return QImage();
    QBuffer device;
    device.setData(imageBytes);
    device.open(QIODevice::ReadOnly);
    return makeImage(&device);
}

QImage ThumbnailWriter::makeImage(QIODevice* device)
{
    if (!device || !device->isReadable())
        return QImage();
    // Upright, and refused when decoding would take too much memory.
    QImage scaled;
    ImageReading::readFitting(device, thumbnailSize, &scaled);
    if (scaled.isNull())
        return QImage();
    QImage thumb(thumbnailSize, thumbnailSize, QImage::Format_ARGB32);
    thumb.fill(Qt::transparent);
    QPainter painter(&thumb);
    // Centres the picture: one scaled to 128 x 72 is drawn at x 0 and y (128 - 72) / 2 = 28,
    // leaving transparent bands above and below.
    painter.drawImage((thumbnailSize - scaled.width()) / 2, (thumbnailSize - scaled.height()) / 2, scaled);
    // The painter must let go of thumb before the image is returned.
    painter.end();
    return thumb;
}

QByteArray ThumbnailWriter::encode(const QImage& thumbnail)
{
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    // No quality: the PNG encoder reads a quality as the inverse of its compression level.
    if (!thumbnail.save(&out, "PNG"))
        return QByteArray();
    return png;
}

bool ThumbnailWriter::store(const QByteArray& imageBytes, quint64* thumbnailId, quint64* nextThumbnailId,
                            Database* database)
{
    *thumbnailId = 0;
    if (imageBytes.isEmpty())
        return false;
    return storeImage(makeImage(imageBytes), thumbnailId, nextThumbnailId, database);
}

bool ThumbnailWriter::storeImage(const QImage& thumb, quint64* thumbnailId, quint64* nextThumbnailId,
                                 Database* database)
{
    *thumbnailId = 0;
    if (thumb.isNull()) {
        qCDebug(lcFiles) << "Not an image!";
        return false;
    }
    const QByteArray png = encode(thumb);
    // A thumbnail that fails to encode still counts as an image: the result is true, with
    // *thumbnailId left at 0 and the next id unused.
    if (png.isEmpty()) {
        qCDebug(lcFiles) << "***Error: could not encode the thumbnail.";
        return true;
    }

    const QString statement = QStringLiteral("INSERT INTO thumbnails VALUES (%1, ?);").arg(*nextThumbnailId);
    QSqlQuery q = database->query(statement, true, {png});
    if (!q.lastError().isValid()) {
        *thumbnailId = *nextThumbnailId;
        if (database->isLocal())
            *nextThumbnailId += 1;
        else
            *nextThumbnailId = database->query(QStringLiteral("SELECT nextval('thumbnails_thumbnail_id_seq');"))
                                   .value(0)
                                   .toULongLong();
    } else {
        qCDebug(lcFiles) << "***Error: could not insert thumbnail into database." << statement << q.lastError().text();
    }
    // The thumbnail cache keeps nothing offered here; the image is discarded.
    return true;
}
