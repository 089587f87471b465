// Switching every listed Database instance to another database at once.

#include <QFileInfo>
#include <QSettings>

#include "database/database.h"
#include "database/databaselog.h"

Database::SwitchHooks& Database::switchHooks()
{
    static SwitchHooks hooks;
    return hooks;
}

static void runBeforeSwitch()
{
    if (Database::switchHooks().beforeSwitch)
        Database::switchHooks().beforeSwitch();
}

static void runAfterSwitch()
{
    if (Database::switchHooks().afterSwitch)
        Database::switchHooks().afterSwitch();
}

bool Database::openAll(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return false;
    runBeforeSwitch();
    for (Database* instance : instances) {
        if (instance->isOpen())
            instance->close();
    }
    if (!sharedDatabase || !instances.contains(sharedDatabase))
        return false;
    const QList<Database*> listed = instances;
    for (int i = 0; i < listed.size(); ++i) {
        Database* instance = listed.at(i);
        qCDebug(lcDatabase) << "Database::openAll(QString) - instance" << i << "was on"
                            << instance->getDBSpecifier().path();
        if (instance == sharedDatabase)
            qCDebug(lcDatabase) << "Opening shared GUI db.";
        instance->open(path);
    }
    if (!sharedDatabase->isOpen())
        return false;
    QSettings().setValue(QStringLiteral("databasePath"), path);
    runAfterSwitch();
    return true;
}

bool Database::openAll(const DBDetails& details)
{
    runBeforeSwitch();
    const QList<Database*> listed = instances;
    for (Database* instance : listed) {
        if (instance->isOpen())
            instance->close();
        instance->open(details);
    }
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return false;
    runAfterSwitch();
    return true;
}

bool Database::openAll(const DBSpecifier& specifier)
{
    const bool opened = specifier.type == DBSpecifier::LocalFile ? openAll(specifier.path())
                                                                   : openAll(specifier.details());
    if (opened)
        sharedDatabase->checkAfterOpen();
    return opened;
}
