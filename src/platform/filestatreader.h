#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

// Reads what the file system records about a file, its size and last modification, from
// its metadata alone: stat() never opens the file, so asking about a file that an open
// database uses leaves the locks on it alone. Safe to call from any thread. Tests hand in a
// reader of their own.
class FileStatReader
{
public:
    struct Facts {
        bool present = false; // false: nothing is at the path (or it cannot be asked about)
        bool folder = false;
        qint64 size = 0;
        QDateTime modified;
    };

    virtual ~FileStatReader();
    virtual Facts read(const QString& path) const;
};

Q_DECLARE_METATYPE(FileStatReader::Facts)
