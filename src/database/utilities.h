#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include "database/types.h"

class Database;

// Small helpers shared by several parts of the program.

// Folds count bytes into the running content checksum h (files.data_checksum): for each
// byte b, h = (h << 4) + b; g = h & 0xF0000000; h ^= g >> 23; h &= ~g. A checksum starts
// from 0.
quint32 foldContentChecksum(quint32 h, const char* bytes, qint64 count);

// The path as the database stores it beside the absolute one: relative to the folder of
// the shared database's file. Without a local database open, relative to the folder above
// the working folder. A path that cannot be expressed relatively comes back unchanged.
QString toDatabaseRelativePath(const QString& path);

// Version texts hold three dotted numbers (major.minor.patch) somewhere in them.
// Both set *ok to false (and answer false) when a text does not hold such a version.
bool isVersionNewer(const QString& a, const QString& b, bool* ok = nullptr);
bool isSameMajorVersion(const QString& a, const QString& b, bool* ok = nullptr);

// Turns a URL-encoded path (as dropped text carries it) into its plain form, in place:
// every "%" followed by two hexadecimal digits is decoded (as UTF-8); any other "%" stays.
void escapePercent(QString& path);

// The texts joined by the separator, with no separator after the last one.
QString joinStrings(const QStringList& texts, const QString& separator);

// Whether the SQLite table of the connection has the column (exact names). The table is
// looked up among the connection's tables before anything runs.
bool columnExists(QSqlDatabase db, const QString& table, const QString& column);

// The ids of the list that are rows of the table of the database (column holds the id), in
// the order of the list and each once; ids that are not rows are left out. Long lists go to
// the database in pieces; an empty list or no database runs no statement.
idList existingIds(Database* database, const QString& table, const QString& column, const idList& ids);
