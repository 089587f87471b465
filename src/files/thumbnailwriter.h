#pragma once

#include <QByteArray>
#include <QImage>
#include <QtGlobal>

class Database;

// Makes and stores the thumbnail of an encoded image: scaled to fit thumbnailSize square
// keeping its aspect ratio, centred on a transparent square, stored as PNG in the table
// thumbnails.
class ThumbnailWriter
{
public:
    // The thumbnail image for the encoded image bytes (a null image when they are no image).
    static QImage makeImage(const QByteArray& imageBytes);
    // Stores the thumbnail of imageBytes under *nextThumbnailId. On success *thumbnailId is
    // the id used and *nextThumbnailId advances (by 1 locally, from the thumbnail sequence on
    // a server); on a failed insert *thumbnailId is 0. False when the bytes are no image.
    static bool store(const QByteArray& imageBytes, quint64* thumbnailId, quint64* nextThumbnailId, Database* database);
};
