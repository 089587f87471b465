#pragma once

#include <QDataStream>
#include <QMetaType>
#include <QQueue>

#include "database/dbspecifier.h"

// The remembered form of a specifier (the recent-databases list): its details never
// hold a password, so none can reach the settings store.
class DBSpecifierLackingPassword : public DBSpecifier
{
public:
    DBSpecifierLackingPassword();
    DBSpecifierLackingPassword(const DBSpecifier& specifier);
    explicit DBSpecifierLackingPassword(const DBDetails& details);
    explicit DBSpecifierLackingPassword(const QString& path);

    bool operator==(const DBSpecifierLackingPassword& other) const;
    bool operator!=(const DBSpecifierLackingPassword& other) const { return !(*this == other); }

    // How many databases the recent list remembers.
    static constexpr int recentListSize = 5;
    // Registers the stream forms of a specifier and of the recent list with the meta-type
    // system, so that the settings store reads and writes them.
    static void registerStreamOperators();
};

QDataStream& operator<<(QDataStream& out, const DBSpecifierLackingPassword& specifier);
QDataStream& operator>>(QDataStream& in, DBSpecifierLackingPassword& specifier);
// The recent list: a 32-bit count, then that many specifiers. A count above recentListSize,
// a cut-short or damaged entry fails the read (status not Ok) and leaves the target as it was.
QDataStream& operator<<(QDataStream& out, const QQueue<DBSpecifierLackingPassword>& list);
QDataStream& operator>>(QDataStream& in, QQueue<DBSpecifierLackingPassword>& list);

Q_DECLARE_METATYPE(DBSpecifierLackingPassword)
Q_DECLARE_METATYPE(QQueue<DBSpecifierLackingPassword>)
