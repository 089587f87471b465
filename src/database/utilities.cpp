#include "database/utilities.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <cctype>

#include "database/database.h"

quint32 foldContentChecksum(quint32 h, const char* bytes, qint64 count)
{
    // Branch-free form of the step: when the high four bits are 0 the XOR and the mask
    // change nothing.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    for (qint64 i = 0; i < count; ++i) {
        h = (h << 4) + p[i];
        const quint32 g = h & 0xF0000000u;
        h = (h ^ (g >> 23)) & ~g;
    }
    return h;
}

QString toDatabaseRelativePath(const QString& path)
{
    const DBSpecifier specifier = sharedDatabase ? sharedDatabase->getDBSpecifier() : DBSpecifier();
    QDir base;
    if (specifier.type == DBSpecifier::LocalFile)
        base = QFileInfo(specifier.path()).absoluteDir();
    else
        base = QFileInfo(QStringLiteral(".")).absoluteDir(); // the folder above the working folder
    return base.relativeFilePath(path);
}

namespace {

struct Version {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

bool parseVersion(const QString& text, Version& version)
{
    static const QRegularExpression pattern(QStringLiteral("(\\d+).(\\d+).(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    bool okMajor = false, okMinor = false, okPatch = false;
    version.major = match.captured(1).toInt(&okMajor);
    version.minor = match.captured(2).toInt(&okMinor);
    version.patch = match.captured(3).toInt(&okPatch);
    return okMajor && okMinor && okPatch;
}

// Parses both texts; reports failure through ok.
bool parseBoth(const QString& a, const QString& b, Version& va, Version& vb, bool* ok)
{
    bool dummy = true;
    bool& result = ok ? *ok : dummy;
    result = true;
    if (!parseVersion(a, va) || !parseVersion(b, vb))
        result = false;
    return result;
}

} // namespace

bool isVersionNewer(const QString& a, const QString& b, bool* ok)
{
    Version va, vb;
    if (!parseBoth(a, b, va, vb, ok))
        return false;
    if (va.major != vb.major)
        return va.major > vb.major;
    if (va.minor != vb.minor)
        return va.minor > vb.minor;
    return va.patch > vb.patch;
}

bool isSameMajorVersion(const QString& a, const QString& b, bool* ok)
{
    Version va, vb;
    if (!parseBoth(a, b, va, vb, ok))
        return false;
    return va.major == vb.major;
}

void escapePercent(QString& path)
{
    // Every escape of two hexadecimal digits is decoded, delimiters such as "#", "?" and
    // "(" included (they are ordinary characters of a file name); a "%" that starts no
    // escape stays. The bytes are UTF-8, so names beyond Latin-1 survive.
    const QByteArray in = path.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (int i = 0; i < in.size(); ++i) {
        if (in.at(i) == '%' && i + 2 < in.size() && isxdigit(uchar(in.at(i + 1)))
            && isxdigit(uchar(in.at(i + 2)))) {
            out.append(char(QByteArray(in.constData() + i + 1, 2).toInt(nullptr, 16)));
            i += 2;
        } else {
            out.append(in.at(i));
        }
    }
    path = QString::fromUtf8(out);
}

QString joinStrings(const QStringList& texts, const QString& separator)
{
    QString result;
    for (const QString& text : texts)
        result += text + separator;
    result.chop(separator.size());
    return result;
}

bool columnExists(QSqlDatabase db, const QString& table, const QString& column)
{
    if (!db.isValid() || !db.isOpen() || !db.tables(QSql::Tables).contains(table))
        return false;
    // The table name is one of the connection's own tables (checked above).
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA TABLE_INFO(%1)").arg(table)))
        return false;
    while (query.next()) {
        if (query.value(1).toString() == column)
            return true;
    }
    return false;
}
