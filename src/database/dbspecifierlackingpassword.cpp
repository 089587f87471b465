/*
 * Builds, compares and streams specifiers whose server details have had their password removed.
 * The constructors strip the password and bring local paths into whole form, and the read operator
 * assigns through them, so streamed data passes the same steps. The queue operators put a count in
 * front of the single-specifier form. Registration has to come before a QVariant holding either
 * type is saved or loaded.
 */
#include "database/dbspecifierlackingpassword.h"
#include "database/databaselog.h"

#include <QDebug>

DBSpecifierLackingPassword::DBSpecifierLackingPassword() = default;

DBSpecifierLackingPassword::DBSpecifierLackingPassword(const DBSpecifier& specifier)
{
    isNull = specifier.isNull;
    if (specifier.type == LocalFile) {
        type = LocalFile;
        // Made whole again, since localPath is a public member and may have been set without
        // wholePath().
        localPath = wholePath(specifier.localPath);
    } else if (specifier.type == RemoteServer) {
        type = RemoteServer;
        serverDetails = specifier.serverDetails.withoutPassword();
    } else {
        type = NoType;
    }
}

DBSpecifierLackingPassword::DBSpecifierLackingPassword(const DBDetails& details)
{
    isNull = false;
    type = RemoteServer;
    serverDetails = details.withoutPassword();
}

DBSpecifierLackingPassword::DBSpecifierLackingPassword(const QString& path)
{
    isNull = false;
    type = LocalFile;
    localPath = wholePath(path);
}

bool DBSpecifierLackingPassword::operator==(const DBSpecifierLackingPassword& other) const
{
    // Two null specifiers are equal whatever their other members hold; a null one never equals a
    // non-null one.
    if (isNull || other.isNull)
        return isNull && other.isNull;
    if (type != other.type)
        return false;
    if (type == LocalFile)
        return localPath == other.localPath;
    if (type == RemoteServer)
        return serverDetails == other.serverDetails;
    return false;
}

QDataStream& operator<<(QDataStream& out, const DBSpecifierLackingPassword& specifier)
{
    // A null specifier is written with type 0, which is also LocalFile, so the reader has to test
    // isNull before the type.
    const qint16 type = specifier.isNull ? qint16(0) : qint16(specifier.type);
    out << specifier.isNull << type;
    // Path and details are both written, the unused one as an empty value, so that the reader can
    // take four fields in a fixed order.
    out << (!specifier.isNull && specifier.type == DBSpecifier::LocalFile ? specifier.localPath
                                                                           : QString());
    // The password is stripped once more because serverDetails is public and may have been given
    // one after construction.
    if (!specifier.isNull && specifier.type == DBSpecifier::RemoteServer)
        out << specifier.serverDetails.withoutPassword();
    else
        out << DBDetails();
    return out;
}

QDataStream& operator>>(QDataStream& in, DBSpecifierLackingPassword& specifier)
{
    bool isNull = true;
    qint16 type = 0;
    QString path;
    DBDetails details;
    in >> isNull >> type >> path >> details;
    if (in.status() != QDataStream::Ok) {
        // Truncated or damaged data: keep what the target held.
    } else if (isNull) {
        specifier = DBSpecifierLackingPassword();
    } else if (type == DBSpecifier::LocalFile) {
        specifier = DBSpecifierLackingPassword(path);
    } else if (type == DBSpecifier::RemoteServer) {
        specifier = DBSpecifierLackingPassword(details);
    } else {
        qCDebug(lcDatabase) << "ERROR deserialising DBSpecifier: Database specifier type not valid!\n";
    }
    return in;
}

QDataStream& operator<<(QDataStream& out, const QQueue<DBSpecifierLackingPassword>& list)
{
    // The reader refuses more than recentListSize entries, so a longer queue has to be trimmed
    // before it is written.
    out << quint32(list.size());
    for (const DBSpecifierLackingPassword& s : list)
        out << s;
    return out;
}

QDataStream& operator>>(QDataStream& in, QQueue<DBSpecifierLackingPassword>& list)
{
    // The stored count is never trusted for an allocation: a damaged settings file could
    // claim any number of entries.
    quint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return in;
    if (count > quint32(DBSpecifierLackingPassword::recentListSize)) {
        qCWarning(lcDatabase) << "The stored recent-databases list claims" << count << "entries; it is dropped.";
        in.setStatus(QDataStream::ReadCorruptData);
        return in;
    }
    // Entries are gathered here first, so that a failure at the third of five leaves list
    // untouched.
    QQueue<DBSpecifierLackingPassword> read;
    for (quint32 i = 0; i < count; ++i) {
        DBSpecifierLackingPassword s;
        in >> s;
        if (in.status() != QDataStream::Ok) {
            qCWarning(lcDatabase) << "The stored recent-databases list is damaged; it is dropped.";
            return in;
        }
        read.enqueue(s);
    }
    list = read;
    return in;
}

void DBSpecifierLackingPassword::registerStreamOperators()
{
    // QVariant stores these names with the data, so renaming one makes existing settings
    // unreadable.
    qRegisterMetaTypeStreamOperators<DBSpecifierLackingPassword>("DBSpecifierLackingPassword");
    qRegisterMetaTypeStreamOperators<QQueue<DBSpecifierLackingPassword>>("QQueue<DBSpecifierLackingPassword>");
}
