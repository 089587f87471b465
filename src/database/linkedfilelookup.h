#pragma once

#include <QList>
#include <QPair>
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
// disk (device and inode). Where the indexes are missing (a database that nothing may be
// added to, indexes still being built, a server database of an older schema) the rows are
// found through a LinkedFileMap of the database, read once on a thread of its own; until it
// is read the question has no answer yet (NotYet), which never lets a file be replaced.
//
// Names and paths compare as the file system may take them: letter case and Unicode
// normalisation aside (a name recorded decomposed, asked composed), wherever both spellings
// lead to the same file.
class LinkedFileLookup
{
public:
    enum class Outcome { Known, NotYet, Failed };
    // How long a question of the window's thread waits for the map of a database without
    // the indexes. Other threads wait up to workerWaitMs, then read the tables themselves.
    static constexpr int windowWaitMs = 10;
    static constexpr int workerWaitMs = 5000;
    // A name that more files than this carry ("folder.jpg" in each album of a library of a
    // million files) is not looked up by itself, which would read and compare every file of
    // it: a file of such a name is found by its name together with its folder, that is by the
    // spellings of its path (the folder as asked and in its canonical form, with each name
    // under which the folder holds the file) and by its relative paths, so that the question
    // costs the same whatever the number of files of its name. Where these find no record,
    // the files whose recorded path ends with the same last folder and name
    // ("album/folder.jpg") are compared as files on disk: a record made through a link to a
    // folder above the file's own (/home/u/Pics -> /mnt/data/Pics, recorded as
    // /home/u/Pics/album/folder.jpg, asked as /mnt/data/Pics/album/folder.jpg). They are
    // found through an index of that ending (endingExpression), a search bounded by the
    // files of the ending, not of the name; until that index is built, by the files of the
    // name. A record made through a link to the file's own folder under another name is
    // found so where the link is beside the folder (/x/album2 -> /x/album, among the first
    // besideEntries entries of /x): the endings of the file through each such link are
    // asked too. A link to the folder elsewhere is not found: the record shares nothing
    // with the asked path but the name, and nothing on disk leads from a folder to the
    // links to it.
    // A name of fewer files is looked up by itself, which finds a record that leads to the
    // file through any spelling that its path does not show. So is the name of a file of more
    // than one hard link (its other links may be recorded in other folders under its name),
    // and any name in a folder whose file system folds names, where only the map compares
    // paths folded.
    static constexpr int sharedNameFiles = 100;
    static constexpr int besideEntries = 10000;
    // How long questions about database from other threads than the window's wait for its
    // map (workerWaitMs when negative), until its close.
    static void setWorkerWait(Database* database, int ms);
    // While set, a reading of the map of database waits before its first row (tests of what
    // the questions do meanwhile), until cleared or the database's close.
    static void holdMapReading(Database* database, bool hold);

    struct Record
    {
        id file = 0;
        QString name;         // the file's name in the database
        QString path;         // its recorded path
        QString relativePath; // its recorded path relative to the database's folder
    };

    // The indexes the lookups go through, as CREATE INDEX IF NOT EXISTS statements (local
    // databases; the server's schema has them), and their names: those of the look-ups by
    // path, relative path and name, then those of the endings of paths and relative paths.
    static QStringList indexStatements();
    static QStringList indexNames();
    // The names of the indexes of the endings (the last of indexNames()).
    static QStringList endingIndexNames();
    // The same indexes as names and what follows "ON " in their statements, for a server
    // database (ServerIndexBuilder), or for a local one.
    static QList<QPair<QString, QString>> indexes(bool local = false);
    // The ending (LinkedFileMap::endingOf) of the text of column, as a statement of a server
    // database or of a local one computes it: the expression that the ending indexes hold,
    // deterministic, of the column alone.
    static QString endingExpression(const QString& column, bool server);

    // The linked file of database at path, other than exceptFile: the file whose recorded
    // path is a spelling of path (also while that file is missing from disk), or whose
    // recorded path or relative path leads to the very file at path. file is 0 when none is.
    // ok, when given, is false when the database could not be asked.
    static Record at(Database* database, const QString& path, id exceptFile = 0, bool* ok = nullptr);
    // The same, telling also whether the answer is not to be had yet (outcome NotYet: the
    // map of a database without the indexes is still being read).
    static Record at(Database* database, const QString& path, id exceptFile, Outcome* outcome);

    // Whether a question about database is answered at once: its indexes exist, or its map
    // is read and current. Starts reading the map where it is missing.
    static bool isReady(Database* database);
    // Starts reading the map of a database that lacks the indexes (after an open).
    static void prepare(Database* database);
    // Lets go of the map of database (its close), without waiting for a reading of it to end.
    static void release(Database* database);
    // Whether every index of indexNames() exists (and, on a server, is valid): nothing is
    // left for a builder to make.
    static bool indexesPresent(Database* database);
    // Whether the indexes of the look-ups by path, relative path and name exist: the
    // questions are then statements, and no map is read. recentAnswer takes the last answer
    // about the open, without asking, within a second of it (indexes found all there stay so).
    static bool lookupIndexesPresent(Database* database, bool recentAnswer = false);
    // Whether the indexes of the endings exist too (findByEnding is then a search of them).
    static bool endingIndexesPresent(Database* database, bool recentAnswer = false);
    enum class IndexLevel { None, Lookups, All };
    static IndexLevel indexLevel(Database* database, bool recentAnswer);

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
    // The linked files (but exceptFile) whose recorded path or relative path ends with one
    // of endings (LinkedFileMap::endingOf), compared as they stand: a search of the ending
    // indexes where they exist (endingStatement), whatever the files' names. Until they are
    // built, the files of names are read through their index and those of other endings
    // left out (none where names is empty).
    static QList<Record> findByEnding(Database* database, const QStringList& names, const QStringList& endings,
                                      id exceptFile, bool* ok = nullptr);
    // The statement of findByEnding through the ending indexes, for so many endings: the
    // keys of the paths (path_id) whose recorded path or relative path ends so; the bound
    // values are the endings, twice. Their files are then read by those keys.
    static QString endingStatement(int endings, bool server);
    // The linked files (but exceptFile) of the given ids, read by their keys; byPath: the
    // files of the given paths' keys (storage_id).
    static QList<Record> rowsOf(Database* database, const QList<id>& files, id exceptFile, bool* ok = nullptr,
                                bool byPath = false);

private:
    static QList<QPair<QString, QString>> lookupIndexes();
    static QList<QPair<QString, QString>> endingIndexes(bool local);
};
