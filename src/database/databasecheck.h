#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>

// Whether a local database is sound enough to be opened, read before anything reads or
// writes it, at a cost that does not grow with the stored contents.
//
// - A small table is checked whole with its indexes ("PRAGMA quick_check" of the table).
// - Of a large table that holds small rows (files, their paths, tag links, the block chain
//   list) every page of the table is visited and its layout checked (a count walks the
//   b-tree without reading the rows), and so is every page of each of its indexes: a scan
//   that reads each index entry (a covering scan of the index, which SQLite cannot answer
//   from another b-tree); each index must hold as many entries as its table holds rows.
// - The tables that hold the stored contents and thumbnails keep most of their bytes in the
//   leaf pages of their b-trees: any walk of those pages reads every thumbnail and small
//   stored file, seconds for a large database on a slow disk. Of them only the path from the
//   root to the first and to the last row is read here (an overwritten root page makes the
//   whole table unreadable and is found so); the rest is checked where it is read, and a
//   damaged page then fails that read with SQLite's "database disk image is malformed".
// "PRAGMA quick_check" of one table needs SQLite 3.33: an older library reads the argument
// as a limit and checks the whole file. With such a library every table is walked the way
// the large ones are.
// All steps read in one read transaction, so that a table and its indexes are counted in the
// same state while another program writes to the database.
class DatabaseCheck
{
public:
    enum class Outcome { Sound, Damaged, Unreadable };
    struct Result {
        Outcome outcome = Outcome::Sound;
        QString detail; // the damage found, or the error of a statement that could not run
    };
    // How one b-tree is checked.
    enum class Kind {
        WholeTable,  // quick_check of a table and its indexes
        TableWalk,   // every page of the table's b-tree, without its rows' payload
        IndexWalk,   // every entry of an index, through the index alone
        RootPath     // the first and the last row's path from the root
    };
    struct Step {
        Kind kind;
        QString table;
        QString index; // IndexWalk: the index walked
        QString statement;
        QVariantList values;
    };

    // The tables whose rows are many and small: walked page by page.
    static QStringList largeTables();
    // The tables of the stored contents and thumbnails: only their root paths are read.
    static QStringList contentTables();

    // Runs the check on a connection opened by Database::openLocalConnection. Reads only.
    Result run(QSqlDatabase& db) const;
    // The steps of the check for this database, in order; *error is set when the list of
    // tables and indexes could not be read (and the list is empty then).
    QList<Step> steps(QSqlDatabase& db, Result* error = nullptr) const;
    // Whether the SQLite library of the connection checks one table with quick_check.
    static bool checksOneTable(QSqlDatabase& db);

    // Walks every table the way the large ones are, whatever the library (as it does with a
    // library that cannot check one table).
    void setWalkEveryTable(bool walk) { walkEveryTable = walk; }
    // Called after each step has read its answer, before the next step starts.
    void setAfterStep(std::function<void(const Step&)> call) { afterStep = std::move(call); }

private:
    bool walkEveryTable = false;
    std::function<void(const Step&)> afterStep;
};
