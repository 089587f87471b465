#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include "database/types.h"

class Database;
class Stopper;

// A candidate file of the working list with its pending tags.
typedef QPair<id, idList> FileWithTags;

// Candidates of equal contents that the database already holds (a content group), or
// candidates of equal names (a name group). None of them is added without the user's choice.
struct DuplicateGroup {
    QList<FileWithTags> newFiles;
    idList databaseFiles;
};

// Candidates of equal contents without a twin in the database: the chosen one is added.
struct ExternalContentGroup {
    QList<FileWithTags> others;
    id chosen = 0;
};

struct DuplicateGroups {
    QList<DuplicateGroup> contentGroups;
    QList<DuplicateGroup> nameGroups;
    QList<ExternalContentGroup> externalContentGroups;
};

// Groups the candidate files of an operation by contents and by names, against each other
// and against the files of the database, in temporary working tables of one connection.
//
// Content duplicates are files of equal checksum, equal size and equal bytes; a candidate
// whose checksum could not be computed (data_checksum -1) is never a duplicate.
class DuplicateManager : public QObject
{
    Q_OBJECT
public:
    class CriticalDMError
    {
    public:
        CriticalDMError(const QString& q = QString(), const QString& e = QString()) : query(q), error(e) {}
        QString query;
        QString error;
        QString text() const { return QStringLiteral("CriticalDMError('%1', '%2')").arg(query, error); }
    };

    // The operation was stopped while it waited for another program's write to end;
    // nothing of it was begun.
    class WriteWaitStopped
    {
    };

    DuplicateManager(Database* database, Stopper* stopper, bool importing);

    // The working tables' names as the database maps them (Database::adaptQuery).
    static QString adaptQuery(const QString& statement, bool importing);

    void setImporting(bool importing);
    bool importing() const { return mImporting; }

    // How the operation holds the database while it uses the working tables.
    enum class Transaction {
        // One transaction for the whole operation, holding the write lock from its start,
        // with the savepoint "s1" set (an add, an import).
        WholeOperation,
        // No transaction of the manager's own: the working tables are temporary and need no
        // lock on the database, and the caller writes each record of the database in a short
        // transaction of its own (the re-check of changed linked files), so that other
        // connections and programs can write between records.
        PerRecord
    };
    void setupTempTables(Transaction transaction = Transaction::WholeOperation);
    bool prepareForDuplicateManagement();
    idList getSizeMatches();
    void groupContentDuplicates(const idList& excluded);
    void groupAllChecksumMatches(const idList& candidates, idList& chosen, const idList& excluded = idList());
    void groupNameDuplicates();
    QList<FileWithTags> getNonDuplicates();
    DuplicateGroups takeDuplicates();
    // The database files that candidates turned out to be (the same linked file on disk):
    // those candidates are neither added nor shown as duplicates. Emptied by the call.
    idList takeAlreadyStored();

    id chooseOne(const idList& files);
    // Links the files queued in mem_temp_file_tag to their tags, where the file and the tag
    // exist now, and empties the queue: a later call applies only what was queued since.
    // The files of the queue are returned (with the order of the queue).
    static idList applyPendingTags(Database& database);
    QString addExternalFileTag(id file, id tag);

    // Byte comparison of two candidates (by their paths) and of a candidate with a file of
    // the database (its blocks, or the linked file on disk).
    bool sameCandidateBytes(id a, id b);
    bool sameBytesAsDatabaseFile(id candidate, id databaseFile);

signals:
    void doingSomething(const QString& text);

private:
    QString adapt(const QString& statement) const { return adaptQuery(statement, mImporting); }
    idList pendingTags(id candidate);
    static QString sourceSchema();
    QString candidatePath(id candidate);

    Database* mDatabase;
    Stopper* mStopper;
    bool mImporting;
    quint64 mGroupCounter = 0;
    QList<DuplicateGroup> mContentGroups;
    QList<DuplicateGroup> mNameGroups;
    QList<ExternalContentGroup> mExternalContentGroups;
    idList mAlreadyStored;
};
