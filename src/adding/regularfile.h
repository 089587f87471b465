#pragma once

#include <QString>
#include <QStringList>

class QFile;

// Opening a file that is to be read whole: without blocking (a name that has turned into a
// pipe must not hang the reader), and only when what was opened is a regular file.
class RegularFile
{
public:
    // What the file system tells of a file's contents without reading them: equal
    // signatures taken before and after two reads mean that both read the same bytes
    // (every write changes the change time, which no program can set back).
    struct Signature {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool valid() const { return size >= 0; }
        bool operator==(const Signature& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs
                && changedNs == o.changedNs;
        }
        bool operator!=(const Signature& o) const { return !(*this == o); }
    };
    // The signature of an open file (invalid when it cannot be read).
    static Signature signatureOf(const QFile& file);

    enum Result { Opened, NotOpened, NotRegular };
    // On Opened the file is open for reading (blocking reads from here on) and size holds
    // the size of the opened file; the file name of `file` is left as it was.
    // On NotOpened, why tells the reason in the user's words (see reasonOf), when given.
    static Result open(QFile& file, const QString& path, qint64* size = nullptr, QString* why = nullptr);
    // The reason for a system error number in the user's words: "it is no longer there" for a
    // name that leads nowhere, "permission denied", else the system's own text.
    static QString reasonOf(int errorNumber);
    // Why a path that is neither a file nor a folder cannot be added, in the same words.
    static QString whyNotAddable(const QString& path);
    // The entries of a folder whose names do not survive decoding into text (the folder
    // listing of Qt leaves them out), as displayable paths.
    static QStringList undecodableEntries(const QString& folder);
};
