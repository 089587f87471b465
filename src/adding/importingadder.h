#pragma once

#include <QStringList>
#include <functional>

#include "adding/databasecontentschoice.h"
#include "adding/fileadder.h"

// What the file-adding worker needs of the object that merges another database into the
// open one. The importer itself belongs to a higher layer; it makes itself known through
// setFactory(), and the worker makes one instance per import operation.
class ImportingAdder : public FileAdder
{
    Q_OBJECT
public:
    using Factory = std::function<ImportingAdder*(Database*, Stopper*)>;

    ImportingAdder(Database* database, Stopper* stopper) : FileAdder(database, stopper) {}

    static void setFactory(const Factory& factory);
    // A new importer on the connection with the stopper, or null when none is known.
    static ImportingAdder* create(Database* database, Stopper* stopper);

    // First stage of a database import; the source stays attached and the operation's
    // transaction open. A stop throws stoppedException.
    virtual void importSQLiteDB(const DatabaseContentsChoice& choice, bool duplicateManagement) = 0;
    // A whole shell import, inside the operation's transaction.
    virtual void importShellDB(const DatabaseContentsChoice& choice) = 0;
    virtual PresentableDuplicates takeImportDuplicates() = 0;
    virtual void addChosenDuplicates(const idList& chosen) = 0;
    // Statements to run after the commit (the source is detached).
    virtual QStringList cleanupQueries() = 0;
    // Tags, tag groups or nodes of the destination were created or linked.
    virtual bool tagDataChanged() const = 0;
    // Why the import could not start (the source could not be read): empty when it did.
    virtual QString sourceError() const = 0;
    // The files that could not be imported, each with its reason.
    virtual QStringList failedFiles() const = 0;
    // The ids of the destination files that were created or changed.
    virtual idList touchedFiles() const = 0;
    // What an import that ended stored took over and what it left out, and why, for the
    // user; empty when there is nothing to tell.
    virtual QString report() const { return QString(); }

signals:
    void startProgress();
    void progress(float percent);
};
