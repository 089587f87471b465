#include "files/imagereading.h"
#include "files/fileslog.h"

#include <QImageReader>
#include <QIODevice>

namespace {

// The size after the reader's transformation (a quarter turn swaps the sides).
QSize upright(const QImageReader& reader, const QSize& size)
{
    return reader.transformation() & QImageIOHandler::TransformationRotate90 ? size.transposed() : size;
}

} // namespace

qint64 ImageReading::decodedBytes(QImageReader& reader, const QSize& size)
{
    if (!size.isValid())
        return 0;
    const QImage::Format format = reader.imageFormat();
    int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    bits = qMax(bits, 8);
    return qint64(size.width()) * qint64(size.height()) * (bits / 8);
}

ImageReading::Outcome ImageReading::readUpright(QIODevice* device, QImage* image, QSize* fullSize)
{
    *image = QImage();
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (fullSize)
        *fullSize = full.isValid() ? upright(reader, full) : QSize();
    if (full.isValid() && decodedBytes(reader, full) > maxDecodedBytes) {
        qCWarning(lcFiles) << "A picture of" << full << "pixels is not decoded: it would take more than"
                           << maxDecodedBytes << "bytes.";
        return TooLarge;
    }
    *image = reader.read();
    return image->isNull() ? NotAnImage : Read;
}

ImageReading::Outcome ImageReading::readFitting(QIODevice* device, int side, QImage* image)
{
    *image = QImage();
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty()) {
        // No size in the header: decoded whole, then scaled. A picture whose header tells
        // nothing is not decoded from more bytes than a decoded picture may take: some
        // decoders gather all of their input first.
        if (!device->isSequential() && device->size() - device->pos() > maxDecodedBytes) {
            qCWarning(lcFiles) << "No thumbnail is made of a picture of" << device->size()
                               << "bytes whose header tells no size.";
            return TooLarge;
        }
        const QImage whole = reader.read();
        if (whole.isNull())
            return NotAnImage;
        *image = whole.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image->isNull() ? NotAnImage : Read;
    }
    // Asked for a small size, the JPEG decoder decodes at an eighth of the size at least;
    // other decoders may decode the whole picture first.
    const bool scaledDecoding = reader.format() == "jpeg";
    const qint64 bytes = decodedBytes(reader, full) / (scaledDecoding ? 64 : 1);
    if (bytes > maxDecodedBytes) {
        qCWarning(lcFiles) << "No thumbnail is made of a picture of" << full << "pixels: decoding it would take more than"
                           << maxDecodedBytes << "bytes.";
        return TooLarge;
    }
    // The decoder scales before the reader turns the picture upright; the geometry is that
    // of a smooth scale to fit.
    const QSize target = full.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    reader.setScaledSize(target);
    QImage scaled = reader.read();
    if (scaled.isNull())
        return NotAnImage;
    const QSize wanted = upright(reader, target);
    if (scaled.size() != wanted)
        scaled = scaled.scaled(wanted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *image = scaled;
    return Read;
}
