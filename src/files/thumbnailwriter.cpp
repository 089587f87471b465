#include "files/thumbnailwriter.h"
#include "files/fileslog.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSqlError>
#include <QSqlQuery>

#include "app/constants.h"
#include "database/database.h"

QImage ThumbnailWriter::makeImage(const QByteArray& imageBytes)
{
    if (imageBytes.isEmpty())
        return QImage();
    QBuffer device;
    device.setData(imageBytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    const QSize full = reader.size();
    QImage scaled;
    if (full.isValid() && !full.isEmpty()) {
        // Decode straight at thumbnail size; the geometry is that of a smooth scale to fit.
        const QSize target = full.scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio);
        reader.setScaledSize(target.expandedTo(QSize(1, 1)));
        scaled = reader.read();
        if (!scaled.isNull() && scaled.size() != target.expandedTo(QSize(1, 1)))
            scaled = scaled.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    } else {
        const QImage image = reader.read();
        if (!image.isNull())
            scaled = image.scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    if (scaled.isNull())
        return QImage();
    QImage thumb(thumbnailSize, thumbnailSize, QImage::Format_ARGB32);
    thumb.fill(Qt::transparent);
    QPainter painter(&thumb);
    painter.drawImage((thumbnailSize - scaled.width()) / 2, (thumbnailSize - scaled.height()) / 2, scaled);
    painter.end();
    return thumb;
}

bool ThumbnailWriter::store(const QByteArray& imageBytes, quint64* thumbnailId, quint64* nextThumbnailId,
                            Database* database)
{
    *thumbnailId = 0;
    if (imageBytes.isEmpty())
        return false;
    const QImage thumb = makeImage(imageBytes);
    if (thumb.isNull()) {
        qCDebug(lcFiles) << "Not an image!";
        return false;
    }
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    thumb.save(&out, "PNG", 100);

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
