#pragma once

// Pictures made by hand for the thumbnail and preview tests: a JPEG that carries an EXIF
// orientation, and a PNG of huge dimensions that takes a few megabytes on disk.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QtEndian>

namespace ImageFixtures {

inline void append16(QByteArray* bytes, quint16 value)
{
    bytes->append(char(value >> 8)).append(char(value & 0xff));
}

inline void append32(QByteArray* bytes, quint32 value)
{
    append16(bytes, quint16(value >> 16));
    append16(bytes, quint16(value & 0xffff));
}

// The JPEG encoding of the image with an APP1 EXIF segment whose only entry is the
// orientation (1 upright, 6 to be turned a quarter clockwise, 8 anticlockwise).
inline QByteArray jpegWithOrientation(const QImage& image, quint16 orientation)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    QByteArray tiff("MM");
    append16(&tiff, 42);
    append32(&tiff, 8); // the first directory follows the header
    append16(&tiff, 1); // one entry
    append16(&tiff, 0x0112); // Orientation
    append16(&tiff, 3); // SHORT
    append32(&tiff, 1);
    append16(&tiff, orientation);
    append16(&tiff, 0);
    append32(&tiff, 0); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xFF\xE1", 2);
    append16(&segment, quint16(payload.size() + 2));
    segment += payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

inline quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zlib stream of count zero bytes: one block of fixed Huffman codes, a literal zero and
// then matches of 258 bytes at distance 1.
inline QByteArray zlibZeros(qint64 count)
{
    QByteArray out("\x78\x01", 2);
    quint32 accumulator = 0;
    int held = 0;
    auto bits = [&](quint32 value, int n) { // least significant bit first
        accumulator |= value << held;
        held += n;
        while (held >= 8) {
            out.append(char(accumulator & 0xff));
            accumulator >>= 8;
            held -= 8;
        }
    };
    auto code = [&](quint32 value, int n) { // Huffman codes go most significant bit first
        quint32 reversed = 0;
        for (int i = 0; i < n; ++i)
            reversed |= ((value >> i) & 1u) << (n - 1 - i);
        bits(reversed, n);
    };
    bits(1, 1); // the last block
    bits(1, 2); // fixed codes
    qint64 left = count;
    if (left > 0) {
        code(0x30, 8); // literal 0
        --left;
    }
    while (left >= 258) {
        code(0xC5, 8); // length 258
        code(0, 5);    // distance 1
        left -= 258;
    }
    for (; left > 0; --left)
        code(0x30, 8);
    code(0, 7); // end of block
    if (held > 0)
        out.append(char(accumulator & 0xff));
    // Adler-32 of zeros: a stays 1, b adds 1 a byte.
    append32(&out, (quint32(count % 65521) << 16) | 1u);
    return out;
}

// A PNG of width x height black pixels (8-bit grey unless told), not interlaced.
inline QByteArray hugePng(quint32 width, quint32 height, quint8 bitDepth = 8, quint8 colourType = 0)
{
    auto chunk = [](const char* type, const QByteArray& data) {
        QByteArray body = QByteArray(type, 4) + data;
        QByteArray result;
        append32(&result, quint32(data.size()));
        result += body;
        append32(&result, crc32(body));
        return result;
    };
    QByteArray header;
    append32(&header, width);
    append32(&header, height);
    header.append(char(bitDepth)).append(char(colourType)).append('\0').append('\0').append('\0');
    const int channels = colourType == 2 ? 3 : colourType == 6 ? 4 : colourType == 4 ? 2 : 1;
    const qint64 rowBytes = 1 + (qint64(width) * channels * bitDepth + 7) / 8;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", zlibZeros(rowBytes * height))
        + chunk("IEND", QByteArray());
}

} // namespace ImageFixtures
