#include "database/utilities.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QtEndian>
#include <cctype>

#include "database/database.h"

namespace {

// One step on a state whose low 28 bits are the checksum; its top four bits may hold
// anything (they are shifted out before they are read). The top four bits of the shifted
// sum are the ones folded back: those of the state, plus a carry out of the addition.
inline quint32 foldStep(quint32 s, quint32 byte)
{
    const quint32 x = (s << 4) + byte;
    return x ^ ((x >> 23) & 0x1E0u);
}

// Four steps at once, for the bytes of w (the first byte lowest). Without carries the
// nibble folded at each of the four steps is one that the state already holds (bits
// 24-27, 20-23, 16-19 and 12-15), so the four folds need not wait for each other; the
// chain is kept in 64 bits, and a carry into bit 28 or above (which would change a
// folded nibble) shows in carried.
inline quint32 foldFour(quint32 s, quint32 w, quint64& carried)
{
    const quint64 base = quint64(s) << 16;
    const quint64 folds = s >> 7;
    quint64 c = base + (quint64(w & 0xFFu) << 12);
    c ^= folds & 0x1E0000u;
    c += w & 0xFF00u;
    c ^= folds & 0x1E000u;
    c += (w >> 12) & 0xFF0u;
    c ^= folds & 0x1E00u;
    c += w >> 24;
    c ^= folds & 0x1E0u;
    carried |= c ^ base;
    return quint32(c);
}

} // namespace

quint32 foldContentChecksum(quint32 h, const char* bytes, qint64 count)
{
    if (count <= 0)
        return h;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes);
    quint32 s = h;
    qint64 i = 0;
    // Eight bytes a round; a round in which an addition carried into the folded bits (about
    // one in 250 for random bytes) is done again byte by byte.
    for (; i + 8 <= count; i += 8) {
        quint64 carried = 0;
        quint32 t = foldFour(s, qFromLittleEndian<quint32>(p + i), carried);
        t = foldFour(t, qFromLittleEndian<quint32>(p + i + 4), carried);
        if (Q_LIKELY((carried >> 28) == 0)) {
            s = t;
        } else {
            for (int k = 0; k < 8; ++k)
                s = foldStep(s, p[i + k]);
        }
    }
    for (; i < count; ++i)
        s = foldStep(s, p[i]);
    return s & 0x0FFFFFFFu;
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

idList existingIds(Database* database, const QString& table, const QString& column, const idList& ids)
{
    if (!database || ids.isEmpty())
        return idList();
    constexpr int piece = 500;
    QSet<id> present;
    for (int i = 0; i < ids.size(); i += piece) {
        const idList part = ids.mid(i, piece);
        QSqlQuery q = database->query(QStringLiteral("SELECT %1 FROM %2 WHERE %1 IN %3;")
                                          .arg(column, table, Database::toSqlList(part)),
                                      true);
        if (q.isValid()) {
            do {
                present.insert(q.value(0).toULongLong());
            } while (q.next());
        }
    }
    idList result;
    QSet<id> taken;
    for (id i : ids) {
        if (present.contains(i) && !taken.contains(i)) {
            taken.insert(i);
            result << i;
        }
    }
    return result;
}
