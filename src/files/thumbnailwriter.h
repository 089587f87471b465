#pragma once

#include <QByteArray>
#include <QImage>
#include <QtGlobal>

class Database;
class QIODevice;

// Makes and stores the thumbnail of an encoded image: scaled to fit thumbnailSize square
// keeping its aspect ratio, centred on a transparent square, stored as PNG in the table
// thumbnails.
class ThumbnailWriter
{
public:
    // The thumbnail image for the encoded image bytes (a null image when they are no image).
    static QImage makeImage(const QByteArray& imageBytes);
    // The thumbnail image of the picture that the device holds from its current position,
    // decoded from the device: the picture is judged by its header first, and only what the
    // decoder asks for is read. A null image when it is no image or too large to decode.
    static QImage makeImage(QIODevice* device);
    // Stores the thumbnail of imageBytes under *nextThumbnailId. On success *thumbnailId is
    // the id used and *nextThumbnailId advances (by 1 locally, from the thumbnail sequence on
    // a server); on a failed insert *thumbnailId is 0. False when the bytes are no image.
    static bool store(const QByteArray& imageBytes, quint64* thumbnailId, quint64* nextThumbnailId, Database* database);
    // The same for a thumbnail image already made (false when it is null).
    static bool storeImage(const QImage& thumbnail, quint64* thumbnailId, quint64* nextThumbnailId, Database* database);
    // The stored form of a thumbnail image: PNG at the encoder's default compression (PNG
    // is lossless at every level; the lowest level would store the pixels uncompressed).
    static QByteArray encode(const QImage& thumbnail);
};
