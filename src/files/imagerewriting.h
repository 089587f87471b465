#pragma once

#include <QByteArray>
#include <QImage>
#include <QStringList>

// Writing a changed picture (a rotation) back in its file's format, keeping what the file
// held where the format allows it: the picture's bit depth, colour profile and text entries
// go with the picture, and a PNG file's other chunks that may be copied into an edited file
// (camera data, private chunks) are carried over from the old file. What cannot be kept is
// named, so that the user is asked before the file is written.
class ImageRewriting
{
public:
    struct Result {
        QByteArray bytes;   // the encoded picture; empty when it could not be encoded
        QStringList losses; // what the written file loses against the picture and the old file
    };

    // The picture after a quarter or half turn: the colour space and the text entries of
    // the original, and its resolution turned with it.
    static QImage turned(const QImage& picture, int degrees);

    // Encodes the picture in the format (a file ending such as "png" or "jpg"); old is the
    // file's current contents (may be empty). The result is decoded again and compared, so
    // that every loss the format imposes is named.
    static Result encode(const QImage& picture, const QByteArray& format, const QByteArray& old);

    // The name of a format as users know it ("JPEG" for "jpg").
    static QString displayName(const QByteArray& format);
    // Formats that lose detail every time they are written.
    static bool isLossy(const QByteArray& format);

    // The chunk types of PNG data in order; empty when it is no PNG data.
    static QList<QByteArray> pngChunkTypes(const QByteArray& bytes);
};
