#pragma once

#include <QFileInfo>
#include <QObject>
#include <QPair>
#include <QStringList>

#include "adding/duplicatemanager.h"
#include "adding/presentableduplicates.h"
#include "database/types.h"

class Database;
class Stopper;

// A file or folder with the tags it is to get: the unit in which the worker and the adder
// exchange files.
typedef QPair<QFileInfo, idList> FileInfoWithTags;

// What became of one file that was to be stored.
enum class FileAddingResult {
    Added,
    UnknownError,
    MemoryError,
    DatabaseError,
    NotOpened,                 // the file could not be opened for reading
    Stopped,                   // the user stopped the operation
    NoRoom,                    // the disk or the database is full
    NotRegular,                // a pipe, socket or device
    ChangedWhileRead,          // it gave fewer or more bytes than its size promised
    ChangedAfterDuplicateCheck // a file of the database now has its contents
};

// Why a file failed to be added (%1 the file's absolute path; for NotOpened %2 the reason);
// empty for Added.
QString fileAddingErrorText(FileAddingResult result);

// The operation's transaction was lost (the database rolled it back by itself, as SQLite does
// on some errors): nothing written since the operation began is left to commit.
class TransactionLostError
{
public:
    QString text;
};

// What both ways of bringing files into the database share: the worker's connection, a
// duplicate manager and the worker's Stopper.
class FileAdder : public QObject
{
public:
    FileAdder(Database* database, Stopper* stopper);
    ~FileAdder() override;

    virtual PresentableDuplicate presentDuplicate(id file, idList tags) = 0;
    PresentableDuplicates takePresentableDuplicates();

    // The storage id of the first block of a new internal file. Read from the database once
    // per adder; afterwards advanced past the blocks of every file written.
    quint64 getNextStorageId();
    void storageUsedUpTo(quint64 nextFree);
    QString generateIdCode();
    // Whether a file of the database has the code (committed by any program, or written
    // earlier in this transaction). False when it cannot be read.
    bool idCodeTaken(const QString& code);
    // Repeats a sequence of ID codes (tests). The generator is otherwise seeded once per
    // process from the system's random source.
    static void seedIdCodes(quint32 seed);

    DuplicateManager* duplicateManager() { return &mDuplicateManager; }
    Database* database() const { return mDatabase; }

protected:
    Database* mDatabase;
    DuplicateManager mDuplicateManager;
    Stopper* mStopper;
    quint64 mNextStorageId = 0;
};
