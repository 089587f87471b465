#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>

#include "adding/filewriter.h"
#include "database/types.h"

class Database;
class Stopper;

// Copies linked files into the database, one file at a time. A file's bytes become its
// block chain and its row turns from linked to stored in one transaction of its own, so
// that a file is either wholly transferred or left linked exactly as it was. The file on
// disk is only read, never changed or removed.
class FileInternaliser
{
    Q_DECLARE_TR_FUNCTIONS(FileInternaliser)
public:
    enum Outcome { Transferred, AlreadyInternal, NotInDatabase, Failed };
    struct Result {
        Outcome outcome = Failed;
        QString name;                  // the file's name in the database
        QString path;                  // where the file was looked for
        QString reason;                // why it failed, for the user
        bool contentsChanged = false;  // the bytes on disk differed from the stored size or checksum
    };

    FileInternaliser(Database* database, Stopper* stopper);

    // Called once when a file has to wait because another program is writing to the database.
    std::function<void()> waitingForWriter;
    // Called with the name of each linked file when its copying begins.
    std::function<void(const QString&)> startingFile;

    // Transfers one file. A stop asked for by the Stopper throws stoppedException; the file
    // being copied is then left as it was.
    Result transfer(id file);

private:
    Result fail(Result result, const QString& reason);

    Database* database;
    Stopper* stopper;
    FileWriter writer;
};
