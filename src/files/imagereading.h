#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

class QIODevice;
class QImageReader;

// How thumbnails and the preview read pictures: upright, as the picture's EXIF orientation
// says, and never at a size whose decoding would take more than maxDecodedBytes. A file of
// a few hundred kilobytes may announce 30,000 x 30,000 pixels; some decoders then ask for
// the whole picture in one buffer, whatever size was asked for.
class ImageReading
{
public:
    // 256 MiB: 64 million pixels at 32 bits a pixel.
    static constexpr qint64 maxDecodedBytes = 256LL * 1024 * 1024;

    enum Outcome { Read, NotAnImage, TooLarge };

    // The whole picture, upright. fullSize (optional) is the picture's upright size when
    // the header tells it, also when it is too large.
    static Outcome readUpright(QIODevice* device, QImage* image, QSize* fullSize = nullptr);
    // The upright picture scaled to fit a square of the side, keeping its aspect ratio.
    // Judged by its header before it is decoded; decoded from the device, which is read
    // only as far as the decoder asks. A picture whose header tells no size is decoded only
    // when the device holds at most maxDecodedBytes bytes.
    static Outcome readFitting(QIODevice* device, int side, QImage* image);
    // What decoding the reader's picture at size takes: its size times the bytes a pixel
    // of the format the reader announces (4 when it announces none).
    static qint64 decodedBytes(QImageReader& reader, const QSize& size);
};
