#pragma once

#include <QString>
#include <QStringList>

class QFile;

// Opening a file that is to be read whole: without blocking (a name that has turned into a
// pipe must not hang the reader), and only when what was opened is a regular file.
class RegularFile
{
public:
    enum Result { Opened, NotOpened, NotRegular };
    // On Opened the file is open for reading (blocking reads from here on) and size holds
    // the size of the opened file; the file name of `file` is left as it was.
    static Result open(QFile& file, const QString& path, qint64* size = nullptr);
    // The entries of a folder whose names do not survive decoding into text (the folder
    // listing of Qt leaves them out), as displayable paths.
    static QStringList undecodableEntries(const QString& folder);
};
