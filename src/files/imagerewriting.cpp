#include "files/imagerewriting.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QImageWriter>
#include <QSet>
#include <QTransform>
#include <QtEndian>

namespace {

const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);

QString tr(const char* text)
{
    return QCoreApplication::translate("ImageRewriting", text);
}

struct PngChunk {
    QByteArray type;
    int start = 0; // offset of the length field
    int size = 0;  // length field, type, data and CRC
};

// The chunks of PNG data; empty when the data is no PNG or is cut short.
QList<PngChunk> pngChunks(const QByteArray& bytes)
{
    QList<PngChunk> chunks;
    if (!bytes.startsWith(pngSignature))
        return chunks;
    int at = pngSignature.size();
    while (at + 12 <= bytes.size()) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        if (length > quint32(bytes.size() - at - 12))
            return {};
        PngChunk chunk;
        chunk.type = bytes.mid(at + 4, 4);
        chunk.start = at;
        chunk.size = int(length) + 12;
        chunks << chunk;
        at += chunk.size;
        if (chunk.type == "IEND")
            break;
    }
    return chunks;
}

bool isAncillary(const QByteArray& type)
{
    return type.size() == 4 && type.at(0) >= 'a' && type.at(0) <= 'z';
}

bool isSafeToCopy(const QByteArray& type)
{
    return type.size() == 4 && type.at(3) >= 'a' && type.at(3) <= 'z';
}

// Chunks whose contents the picture itself carries (text, colour, resolution, transparency)
// and that the writer makes from it, and the time of the last change, which a rewrite is.
bool carriedByPicture(const QByteArray& type)
{
    static const QSet<QByteArray> types{"tEXt", "zTXt", "iTXt", "gAMA", "cHRM", "sRGB", "iCCP",
                                        "pHYs", "tRNS", "tIME"};
    return types.contains(type);
}

// Whether JPEG data holds EXIF camera data (an APP1 segment that starts with "Exif").
bool jpegHasExif(const QByteArray& bytes)
{
    if (!bytes.startsWith("\xFF\xD8"))
        return false;
    int at = 2;
    while (at + 4 <= bytes.size() && uchar(bytes.at(at)) == 0xFF) {
        const uchar marker = uchar(bytes.at(at + 1));
        if (marker == 0xDA || marker == 0xD9) // the picture data begins, or the end
            return false;
        const int length = qFromBigEndian<quint16>(bytes.constData() + at + 2);
        if (marker == 0xE1 && bytes.mid(at + 4, 6) == QByteArray("Exif\0\0", 6))
            return true;
        at += 2 + length;
    }
    return false;
}

bool isSixteenBit(QImage::Format format)
{
    return format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64
           || format == QImage::Format_RGBA64_Premultiplied || format == QImage::Format_Grayscale16;
}

} // namespace

QString ImageRewriting::displayName(const QByteArray& format)
{
    static const QSet<QByteArray> jpeg{"jpg", "jpeg", "jpe", "jfif"};
    return jpeg.contains(format.toLower()) ? QStringLiteral("JPEG") : QString::fromLatin1(format.toUpper());
}

bool ImageRewriting::isLossy(const QByteArray& format)
{
    static const QSet<QByteArray> lossy{"jpg", "jpeg", "jpe", "jfif", "webp", "jp2", "j2k", "jpx", "heic", "heif"};
    return lossy.contains(format.toLower());
}

QList<QByteArray> ImageRewriting::pngChunkTypes(const QByteArray& bytes)
{
    QList<QByteArray> types;
    for (const PngChunk& chunk : pngChunks(bytes))
        types << chunk.type;
    return types;
}

QImage ImageRewriting::turned(const QImage& picture, int degrees)
{
    QImage result = picture.transformed(QTransform().rotate(degrees), Qt::FastTransformation);
    result.setColorSpace(picture.colorSpace());
    for (const QString& key : picture.textKeys())
        result.setText(key, picture.text(key));
    const bool quarter = (degrees / 90) % 2 != 0;
    result.setDotsPerMeterX(quarter ? picture.dotsPerMeterY() : picture.dotsPerMeterX());
    result.setDotsPerMeterY(quarter ? picture.dotsPerMeterX() : picture.dotsPerMeterY());
    return result;
}

ImageRewriting::Result ImageRewriting::encode(const QImage& picture, const QByteArray& format, const QByteArray& old)
{
    Result result;
    if (format.isEmpty() || picture.isNull())
        return result;
    {
        QBuffer buffer(&result.bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        // A quality for the lossy formats; the PNG encoder would read it as the inverse of
        // its compression level and store the pixels uncompressed.
        if (format != "png")
            writer.setQuality(90);
        if (!writer.write(picture))
            result.bytes.clear();
    }
    if (result.bytes.isEmpty())
        return result;

    // A PNG file's chunks that may be copied into an edited file and that the writer did not
    // make go before the picture data, as they stood in the old file.
    const QList<PngChunk> written = pngChunks(result.bytes);
    if (!written.isEmpty()) {
        QSet<QByteArray> present;
        int firstData = -1;
        for (const PngChunk& chunk : written) {
            present.insert(chunk.type);
            if (firstData < 0 && chunk.type == "IDAT")
                firstData = chunk.start;
        }
        QByteArray carried;
        for (const PngChunk& chunk : pngChunks(old)) {
            if (isAncillary(chunk.type) && isSafeToCopy(chunk.type) && !carriedByPicture(chunk.type)
                && !present.contains(chunk.type)) {
                carried += old.mid(chunk.start, chunk.size);
            }
        }
        if (firstData > 0 && !carried.isEmpty())
            result.bytes.insert(firstData, carried);
    }

    // What the written file holds, against the picture and the old file.
    if (isLossy(format))
        result.losses << tr("the picture is compressed again, and %1 loses detail each time it is written")
                             .arg(displayName(format));
    const QImage back = QImage::fromData(result.bytes);
    if (back.isNull()) {
        result.bytes.clear();
        return result;
    }
    if (back.depth() < picture.depth() || (isSixteenBit(picture.format()) && !isSixteenBit(back.format())))
        result.losses << tr("its colour depth: %1 bits a pixel become %2").arg(picture.depth()).arg(back.depth());
    if (picture.colorSpace().isValid() && back.colorSpace() != picture.colorSpace())
        result.losses << tr("its colour profile");
    QStringList texts;
    for (const QString& key : picture.textKeys())
        if (back.text(key) != picture.text(key))
            texts << key;
    if (!texts.isEmpty())
        result.losses << tr("its text entries (%1)").arg(texts.join(QStringLiteral(", ")));
    QStringList chunks;
    const QList<QByteArray> nowThere = pngChunkTypes(result.bytes);
    for (const QByteArray& type : pngChunkTypes(old))
        if (isAncillary(type) && !carriedByPicture(type) && !nowThere.contains(type)
            && !chunks.contains(QString::fromLatin1(type)))
            chunks << QString::fromLatin1(type);
    if (!chunks.isEmpty())
        result.losses << tr("other data of the file (%1)").arg(chunks.join(QStringLiteral(", ")));
    if (jpegHasExif(old) && !jpegHasExif(result.bytes))
        result.losses << tr("its camera data (EXIF)");
    return result;
}
