#include "database/utilities.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QUrl>

#include "database/database.h"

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
    path = QUrl::fromEncoded(path.toLatin1(), QUrl::TolerantMode).toString();
    path.replace(QStringLiteral("%25"), QStringLiteral("%"));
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
