/*
 * Builds the in-memory record of a file from a database row or from a file on disk, and answers or
 * changes its attributes by data kind number. Both constructors end in detectKind(), which takes
 * the extension from the name and derives the kind number and the type text from it; setData()
 * runs it again after a rename. The type texts come from one table shared by the records and
 * guarded by its own mutex, so records can be built on more than one thread.
 */
#include "files/file.h"

#include <QCoreApplication>
#include "files/fileslog.h"

#include <QDebug>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QStringView>

File::File(::id fileId, quint64 size, quint32 addedSeconds, quint32 modifiedSeconds, quint64 loadId,
           bool hasThumbnail, const QString& name, const QString& description, const QString& idCode,
           const QString& absolutePath, const QString& relativePath, bool internal)
    : id(fileId), size(size), loadId(loadId), name(name), description(description),
      absolutePath(absolutePath, name), relativePath(relativePath, name), idCode(idCode),
      addedSeconds(addedSeconds), modifiedSeconds(modifiedSeconds), hasThumbnail(hasThumbnail), internal(internal)
{
    detectKind();
}

// With no parameter called name here, the two paths are built from the member name. That works
// because the class declares name before the paths, and members are initialised in declaration
// order.
File::File(const QFileInfo& fileInfo, ::id fileId, quint64 loadId, quint32 addedSeconds,
           const QString& idCode, bool hasThumbnail, const QString& absolutePath,
           const QString& relativePath)
    : id(fileId), size(quint64(fileInfo.size())), loadId(loadId), name(fileInfo.fileName()),
      description(QLatin1String("")), absolutePath(absolutePath, name), relativePath(relativePath, name),
      idCode(idCode), addedSeconds(addedSeconds),
      // Kept as the database keeps it: whole seconds, taken as unsigned 32-bit.
      modifiedSeconds(quint32(fileInfo.lastModified().toSecsSinceEpoch())), hasThumbnail(hasThumbnail),
      internal(false)
{
    detectKind();
}

QString File::headerText(int dataKind)
{
    // The order must follow the DataKind numbers, since dataKind is the index. The macro merely
    // marks the texts for translation; the lookup happens on each call and so follows the
    // translator installed then.
    static const char* const texts[dataKindCount] = {
        QT_TRANSLATE_NOOP("File", "Name"), QT_TRANSLATE_NOOP("File", "Description"), QT_TRANSLATE_NOOP("File", "Thumbnail"),
        QT_TRANSLATE_NOOP("File", "Addition Date"), QT_TRANSLATE_NOOP("File", "Modification Date"),
        QT_TRANSLATE_NOOP("File", "Size"), QT_TRANSLATE_NOOP("File", "LoadID"), QT_TRANSLATE_NOOP("File", "ID Code"),
        QT_TRANSLATE_NOOP("File", "Type"), QT_TRANSLATE_NOOP("File", "Tags"),
        QT_TRANSLATE_NOOP("File", "Absolute storage Location"), QT_TRANSLATE_NOOP("File", "Relative storage Location")};
    if (dataKind < 0 || dataKind >= dataKindCount)
        return QString();
    return QCoreApplication::translate("File", texts[dataKind]);
}

QDateTime File::dateFromSeconds(quint32 seconds)
{
    // Widened before the multiplication: 1,700,000,000 seconds times 1000 does not fit 32 bits and
    // would wrap.
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds) * 1000, Qt::UTC);
}

namespace {

// The kind of a lower-case extension.
int kindOfExtension(const QString& ext)
{
    // The numbers returned here are also the positions of the picture names in
    // FileCache::loadIcons(), so both must change together.
    if (ext == QLatin1String("doc") || ext == QLatin1String("docx"))
        return 2;
    if (ext == QLatin1String("xls"))
        return 3;
    if (ext == QLatin1String("pdf"))
        return 1;
    if (ext == QLatin1String("mp4") || ext == QLatin1String("mp3") || ext == QLatin1String("wav")
        || ext == QLatin1String("m4a"))
        return 4;
    if (ext == QLatin1String("avi") || ext == QLatin1String("wmv") || ext == QLatin1String("mov"))
        return 5;
    return 0;
}

// The kind of an extension; ASCII extensions are lowered without a copy of the name.
int kindOfExtension(QStringView ext)
{
    // No extension of a known kind is longer than four letters.
    if (ext.size() > 4)
        return 0;
    // Room for the four letters let through above, plus a terminating zero.
    char lowered[5] = {};
    for (int i = 0; i < ext.size(); ++i) {
        const ushort c = ext.at(i).unicode();
        // A character outside ASCII needs the full Unicode lowering. The QString argument selects
        // the other overload, so this does not call itself.
        if (c >= 0x80)
            return kindOfExtension(ext.toString().toLower());
        lowered[i] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return kindOfExtension(QString::fromLatin1(lowered, int(ext.size())));
}

// The extension after the last dot of a name; empty without a dot.
QStringView extensionOf(const QString& name)
{
    // "a.tar.gz" gives "gz", "name." an empty view, and "name" a null one. The view points into
    // the name's own characters and must not outlive or survive a change of that string.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QStringView() : QStringView(name).mid(dot + 1);
}

// Records of the same type share one string of it: a million files have a few dozen types.
QString sharedType(QStringView extension)
{
    // Guards the table from lookup to insertion, so two threads cannot add the same type at once.
    static QMutex lock;
    static QHash<QString, QString> types;
    // Wraps the name's characters without copying them, which is good enough for a lookup. It must
    // not be stored as a key, as the name may go away; the insertion below uses a string of its
    // own.
    const QString key = QString::fromRawData(extension.data(), int(extension.size()));
    QMutexLocker locker(&lock);
    auto it = types.constFind(key);
    if (it != types.constEnd())
        return it.value();
    QString type = QLatin1Char('.') + extension.toString();
    // Beyond this many types, rare ones are not kept.
    if (types.size() < 4096)
        types.insert(type.mid(1), type);
    // A type that was not kept is still returned; that record simply has a string to itself.
    return type;
}

} // namespace

// Works on a bare name, without a record: "report.DOCX" is lowered to "docx" and gives 2, "notes"
// gives 0.
int File::kindOfName(const QString& name)
{
    if (!name.contains(QLatin1Char('.')))
        return 0;
    return kindOfExtension(extensionOf(name));
}

// Must run after each change of name, or kind and type describe the old one. Letter case counts
// for the type alone: "Plan.PDF" has kind 1, like "Plan.pdf", but the type ".PDF".
void File::detectKind()
{
    const QStringView extension = extensionOf(name);
    kind = extension.isNull() ? 0 : kindOfExtension(extension);
    type = sharedType(extension);
}

QVariant File::data(int dataKind) const
{
    switch (dataKind) {
    case NameKind:
        return name;
    case DescriptionKind:
        return description;
    case AdditionDateKind:
        return added();
    case ModificationDateKind:
        return modified();
    case SizeKind:
        return QVariant::fromValue<quint64>(size);
    case LoadIdKind:
        return QVariant::fromValue<quint64>(loadId);
    case IdCodeKind:
        return idCode.toString();
    case TypeKind:
        return type;
    // The record holds no tags, so the list is empty whatever tags the file has.
    case TagsKind:
        return QStringList();
    case AbsolutePathKind:
        return absolutePath.toString();
    case RelativePathKind:
        return relativePath.toString();
    default:
        qCDebug(lcFiles) << "File::data(): Unknown data type!";
        return QVariant();
    }
}

// Four kinds can be changed here; a value for another kind is ignored without a message.
void File::setData(int dataKind, const QString& value)
{
    switch (dataKind) {
    case NameKind:
        // The type and kind follow the name: a rename to another extension shows the new
        // type at once.
        name = value;
        detectKind();
        break;
    case DescriptionKind:
        description = value;
        break;
    case AbsolutePathKind:
        qCDebug(lcFiles) << "\nset abs path\n" << value;
        // The path is built with the name held at this moment, so in a rename the name should be
        // set first for the path to share the new one.
        absolutePath = SharedPath(value, name);
        break;
    case RelativePathKind:
        qCDebug(lcFiles) << "\nset rel path\n" << value;
        relativePath = SharedPath(value, name);
        break;
    default:
        break;
    }
}
