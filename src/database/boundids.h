#pragma once

#include <QString>
#include <QVariantList>

#include "database/types.h"

class Database;

// A set of ids handed to a statement as one bound value where the database reads one: a
// server reads an array ("{1,2,3}"), SQLite a JSON array through json_each. Either costs a
// statement a small fraction of what a list of as many constants costs to parse and plan,
// and it is the same statement whatever the number of ids. Where the SQLite library reads
// no JSON, the ids are written into the statement as a list of constants (the program's own
// numbers, never outside text).
class BoundIds
{
public:
    // The condition that the column holds one of the ids: "<column> = ANY(CAST(? AS
    // bigint[]))" on a server, "<column> IN (SELECT value FROM json_each(?))" on a local
    // database, or "<column> IN (1,2,3)"; the value of its placeholder (if any) is appended to
    // values. An empty list of ids gives a condition that holds for no row.
    static QString condition(Database* database, const QString& column, const idList& ids, QVariantList* values);

    // The ids as a table of one column, id, to select from ("(SELECT ...)"), its value
    // appended to values; empty where the ids cannot be bound (the caller then asks with
    // condition()).
    static QString rows(Database* database, const idList& ids, QVariantList* values);

    // The ids as a server's array value, "{1,2,3}".
    static QString arrayText(const idList& ids);
    // The ids as a JSON array, "[1,2,3]".
    static QString jsonText(const idList& ids);

    // Whether the database's SQLite library reads JSON (asked once per program run; false for
    // a server or a closed database).
    static bool readsJson(Database* database);
};
