#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>

#include "database/types.h"

class Database;

// One row of the table tags. The tag model owns every Tag; the record stores itself, takes
// new names and descriptions, counts its files and deletes itself with everything that
// depends on it.
class Tag
{
public:
    enum DataType { Name = 0, Description = 1, Id = 2, CreationDate = 3, FileCount = 4 };
    // Thrown by the named constructor when the row could not be stored.
    class ErrorCreatingTag
    {
    };

    // A tag read from the database (on the shared database).
    Tag(quint64 id, const QString& name, const QString& description, uint creationSeconds);
    // A new, empty tag that the user is about to name; stored by the first setAttribute().
    Tag(Database* database, quint64 tagGroupId);
    // A new tag stored at once; throws ErrorCreatingTag when the row cannot be stored.
    Tag(const QString& name, Database* database, quint64 tagGroupId);
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;

    quint64 id() const { return tagId; }
    bool isInDatabase() const { return inDatabase; }
    QVariant data(int type) const;
    quint64 fileCount() const;

    // Inserts the row when it is not stored yet; false when the insertion failed (the tag
    // then stays unstored and touches no row).
    bool addToDatabase();
    bool updateInUse();
    bool setAttribute(int type, const QString& value);
    // Whether another tag already has the name, compared without letter case.
    bool nameTakenByAnother(const QString& name) const;
    // Whether a stored tag (other than the one with id `except`, when not 0) has the name,
    // whole and without regard to letter case, for every letter (not only ASCII ones, which
    // are all that the databases' lower() folds). False when the statement failed: the
    // storing itself then fails.
    // The most spellings of a name that its check looks up through the index at once.
    static constexpr int maxNameSpellings = 256;
    static bool nameStored(Database* database, const QString& name, quint64 except = 0);
    // The statement of nameStored for so many spellings (FoldedNames::spellings), then the
    // id left out: it finds its candidates through the lower(tag_name) index.
    static QString nameCheckStatement(int spellings);
    // Deletes the tag with its links, nodes (and their folder links) and relationship paths,
    // under a savepoint of the caller's transaction or in a transaction of its own. A caller
    // that gives unlinkedFiles gets the files that lost the tag, to refresh the views once it
    // has committed; without it the views are refreshed when the deletion is stored.
    bool deleteFromDB(idList* unlinkedFiles = nullptr);

private:
    // Next id: the server's sequence, or one above the largest local id. 0 when none could
    // be had.
    static quint64 allocateId(Database* database);

    bool inUse = false;
    Database* database;
    mutable QMutex mutex;
    quint64 tagId = 0;
    quint64 tagGroupId = 0;
    QString name;
    QString description;
    // A tag read from the database keeps its stored seconds; the local date is made when it
    // is first asked for, as the conversion looks up the time zone (a reload makes every tag).
    uint creationSeconds = 0;
    mutable QDateTime creationDate;
    bool inDatabase = false;
};
