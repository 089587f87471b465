// Switching every listed Database instance to another database at once.

#include <QFileInfo>
#include <QSettings>

#include "database/database.h"
#include "database/databaselog.h"
#include "database/databaseswitchobserver.h"

static void runBeforeSwitch(DatabaseSwitchObserver* observer)
{
    if (observer)
        observer->beforeSwitch();
}

static void runAfterSwitch(DatabaseSwitchObserver* observer)
{
    if (observer)
        observer->afterSwitch();
}

bool Database::openAll(const QString& path, DatabaseSwitchObserver* observer)
{
    // Tested before anything is closed: a path that is not a file leaves all instances on their
    // old database, and the observer is not called.
    if (!QFileInfo(path).isFile())
        return false;
    runBeforeSwitch(observer);
    // All listed instances are closed before the first one opens the new file.
    for (Database* instance : instances) {
        if (instance->isOpen())
            instance->close();
    }
    if (!sharedDatabase || !instances.contains(sharedDatabase))
        return false;
    // Looping over a copy keeps the indexes valid even if the list changes meanwhile.
    const QList<Database*> listed = instances;
    for (int i = 0; i < listed.size(); ++i) {
        Database* instance = listed.at(i);
        qCDebug(lcDatabase) << "Database::openAll(QString) - instance" << i << "was on"
                            << instance->getDBSpecifier().path();
        if (instance == sharedDatabase)
            qCDebug(lcDatabase) << "Opening shared GUI db.";
        instance->open(path);
    }
    // The shared instance alone decides the result; the path is stored and afterSwitch() run only
    // once it is open.
    if (!sharedDatabase->isOpen())
        return false;
    QSettings().setValue(QStringLiteral("databasePath"), sharedDatabase->getDBSpecifier().path());
    runAfterSwitch(observer);
    return true;
}

bool Database::openAll(const DBDetails& details, DatabaseSwitchObserver* observer)
{
    runBeforeSwitch(observer);
    const QList<Database*> listed = instances;
    // Unlike the path overload, this closes and reopens one instance after the other.
    for (Database* instance : listed) {
        if (instance->isOpen())
            instance->close();
        instance->open(details);
    }
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return false;
    runAfterSwitch(observer);
    return true;
}

bool Database::openAll(const DBSpecifier& specifier, DatabaseSwitchObserver* observer)
{
    const bool opened = specifier.type == DBSpecifier::LocalFile ? openAll(specifier.path(), observer)
                                                                   : openAll(specifier.details(), observer);
    // Runs after afterSwitch(), and for the shared instance only; the two overloads above leave
    // this check to their caller.
    if (opened)
        sharedDatabase->checkAfterOpen();
    return opened;
}
