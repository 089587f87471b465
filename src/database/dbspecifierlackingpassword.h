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
};

QDataStream& operator<<(QDataStream& out, const DBSpecifierLackingPassword& specifier);
QDataStream& operator>>(QDataStream& in, DBSpecifierLackingPassword& specifier);

Q_DECLARE_METATYPE(DBSpecifierLackingPassword)
Q_DECLARE_METATYPE(QQueue<DBSpecifierLackingPassword>)
