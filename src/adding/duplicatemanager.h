#pragma once

#include <QString>

class DuplicateManager
{
public:
    // Maps the schema-qualified names of the working tables to the names of the
    // temporary tables of this connection: "fileSource." becomes "fileSource_" unless
    // importing (an attached source database is meant then), "mem." always "mem_".
    static QString adaptQuery(QString statement, bool importing);
};
