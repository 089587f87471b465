#pragma once

#include <QDateTime>
#include <QFileInfo>
#include <QString>
#include <QVariant>

#include "database/types.h"
#include "files/sharedpath.h"
#include "files/shorttext.h"

// The in-memory copy of one row of the table files. Records are owned by FileCache;
// after construction only the GUI thread changes one, through setData().
//
// A million of them are held at once, so a record keeps its values compactly: the paths
// share their folders with the other records and their last segment with the name, the id
// code sits inside the record, and the dates are the 32-bit seconds the database stores (a
// record made from a file on disk keeps its modification time in whole seconds too).
class File
{
public:
    // Data kinds: the number of each attribute, shared with the contents columns.
    enum DataKind {
        NameKind = 0,
        DescriptionKind = 1,
        ThumbnailKind = 2,
        AdditionDateKind = 3,
        ModificationDateKind = 4,
        SizeKind = 5,
        LoadIdKind = 6,
        IdCodeKind = 7,
        TypeKind = 8,
        TagsKind = 9,
        AbsolutePathKind = 10,
        RelativePathKind = 11
    };
    static constexpr int dataKindCount = 12;

    // From a database row (internal: whether the database holds the file's contents).
    File(::id fileId, quint64 size, quint32 addedSeconds, quint32 modifiedSeconds, quint64 loadId,
         bool hasThumbnail, const QString& name, const QString& description, const QString& idCode,
         const QString& absolutePath, const QString& relativePath, bool internal = false);
    // From a file on disk that is being linked.
    File(const QFileInfo& fileInfo, ::id fileId, quint64 loadId, quint32 addedSeconds,
         const QString& idCode, bool hasThumbnail, const QString& absolutePath,
         const QString& relativePath);
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The header text of a data kind; empty outside 0..11.
    static QString headerText(int dataKind);
    // The file kind (0..5) of a file name, from its extension.
    static int kindOfName(const QString& name);
    // A stored date (seconds since 1970 UTC, taken as unsigned 32-bit) as a date-time.
    static QDateTime dateFromSeconds(quint32 seconds);

    QVariant data(int dataKind) const;
    void setData(int dataKind, const QString& value);
    void detectKind();

    QDateTime added() const { return dateFromSeconds(addedSeconds); }
    QDateTime modified() const { return dateFromSeconds(modifiedSeconds); }

    const ::id id;
    quint64 size;
    quint64 loadId;
    QString name;
    QString description;
    QString type;
    SharedPath absolutePath;
    SharedPath relativePath;
    ShortText idCode;
    quint32 addedSeconds;
    quint32 modifiedSeconds;
    int kind = 0;
    const bool hasThumbnail;
    // Whether the database holds the file's contents (else the file is linked). A change of
    // it (a transfer into the database) drops the record, and the record read again tells it.
    const bool internal;
};
