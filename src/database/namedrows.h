#pragma once

#include <QString>

#include "database/types.h"

class Database;

// Statements that make a row naming a file or a tag, written so that they never name a row
// that another connection is deleting, and the locks that let a deletion see every such row.
//
// On a server (READ COMMITTED) a statement that makes a naming row locks the named rows with
// FOR KEY SHARE: it waits for a deletion of them that is under way and then finds nothing,
// and a deletion that starts later waits for it, so that the deletion's next statements see
// the new row. A deletion therefore first takes the named row (deletes it, or locks it FOR
// UPDATE) and only then removes the rows that name it. Statements that lock many rows lock
// them in the order of their ids, so that two of them never wait for each other (a deletion
// of many files locks them all first, in that order). On a local database one connection
// writes at a time, and a transaction that has written reads what is stored now; the
// statements check there that the named rows exist, in the same statement as the insert.
class NamedRows
{
public:
    // " FOR KEY SHARE OF <aliases>" on a server, empty on a local database; with orderBy
    // (a column) the rows are locked in its order (" ORDER BY <orderBy> FOR KEY SHARE ...").
    static QString keyShare(const Database* database, const QString& aliases, const QString& orderBy = QString());

    // Links every file of the list (a "(1,2,3)" list of the program's own ids) that exists
    // now to the tag if the tag exists now; links that are there stay. One statement.
    static QString linkFilesToTag(const Database* database, const QString& fileList, id tag);
    // The same for the files that fileCondition selects (a condition on f.file_id with its
    // own placeholders, such as BoundIds writes), locked in the order of their ids. On a
    // server the link looked for is found through file_tag's key for each file, whatever the
    // planner believes of the table: a transaction that links many files makes file_tag grow
    // far past its statistics, and a plan made for a small table would read every link of
    // the tag again for each file.
    static QString linkSelectedFilesToTag(const Database* database, const QString& fileCondition, id tag);
    // The same for one file and one tag.
    static QString linkFileToTag(const Database* database, id file, id tag);
    // The same with the file and the tag bound: four values, file, tag, file, tag.
    static QString linkBoundFileToTag(const Database* database);
    // Links every (file_id, tag_id) row of the table whose file and tag exist now.
    static QString linkPairsOf(const Database* database, const QString& pairTable);

    // On a server, locks the files of the list against every statement that names them, in
    // the order of their ids, a few set statements for any number of files; true on a local
    // database (its writers come one at a time). False when a statement failed.
    static bool lockFilesForDeletion(Database* database, const idList& files);

    // Stores a browsing-tree node of the tag if the tag exists now: one row or none.
    static QString insertNode(const Database* database, id node, id tag, bool inverted);

    // Stores a tag relationship (the path, one bound value) if every tag of it exists now:
    // one row or none.
    static QString insertRelationship(const Database* database, const idList& tags);
};
