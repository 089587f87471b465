#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "database/types.h"

class Database;

// Which linked file of a database a path on disk is, asked before anything of ours replaces,
// renames over or deletes the file there. A path has many spellings: through a symbolic
// link or the canonical folder, another letter case of its name where the folder holds the
// file under it, and the path relative to the database's folder, by which the program still
// finds a file whose recorded path went stale (the database moved with its files, a drive
// mounted elsewhere). Each spelling is looked up as it stands through the indexes that the
// program adds to local databases (indexStatements), so that one question costs the same on
// a thousand linked files and on a million; the rows found are then compared as files on
// disk (device and inode). Until the indexes exist the same statement gives the same answer,
// by reading the whole table.
class LinkedFileLookup
{
public:
    struct Record
    {
        id file = 0;
        QString name;         // the file's name in the database
        QString path;         // its recorded path
        QString relativePath; // its recorded path relative to the database's folder
    };

    // The indexes the lookups go through, as CREATE INDEX IF NOT EXISTS statements (local
    // databases; the server's schema has them), and their names.
    static QStringList indexStatements();
    static QStringList indexNames();

    // The linked file of database at path, other than exceptFile: the file whose recorded
    // path is a spelling of path (also while that file is missing from disk), or whose
    // recorded path or relative path leads to the very file at path. file is 0 when none is.
    // ok, when given, is false when the database could not be asked.
    static Record at(Database* database, const QString& path, id exceptFile = 0, bool* ok = nullptr);

    // The spellings of path that a record may hold: its absolute and canonical forms, each
    // folder spelling with each name under which the folder holds the same file. Asks the
    // file system with stat() and a listing of the folder only, so that it may be asked of
    // any file.
    static QStringList pathSpellings(const QString& path);

    // The linked files (but exceptFile) whose recorded path is one of paths, whose relative
    // path is one of relativePaths, or whose name is one of names, in one statement that
    // looks each value up as it stands. Empty lists look nothing up.
    static QList<Record> find(Database* database, const QStringList& paths, const QStringList& relativePaths,
                              const QStringList& names, id exceptFile, bool* ok = nullptr);
    // The statement of find for so many values of each kind: the bound values are
    // exceptFile and the paths, then exceptFile and the relative paths, then exceptFile and
    // the names, each group left out where it has no value.
    static QString statement(int paths, int relativePaths, int names);
};
