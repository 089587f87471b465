// Writes log lines through the program's own code and one line in every category, so
// that a test can see which lines a QT_LOGGING_RULES setting lets through.
#include <QCoreApplication>
#include <QTemporaryDir>

#include "adding/addinglog.h"
#include "adding/duplicatemanager.h"
#include "platform/applog.h"
#include "browsing/browsinglog.h"
#include "database/database.h"
#include "database/databaselog.h"
#include "fileops/fileopslog.h"
#include "files/fileslog.h"
#include "importexport/importexportlog.h"
#include "tags/tagslog.h"
#include "testmain.h"

int main(int argc, char** argv)
{
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QCoreApplication app(argc, argv);

    // The program's own lines: creating and opening a database, setting up an add.
    const QString path = home.filePath("log.tov");
    Database::createNewSQLiteDB(path);
    {
        Database db(DBSpecifier(path), true);
        DuplicateManager manager(&db, nullptr, false);
    }

#define TOVIK_LOG_BOTH(category)             \
    qCDebug(category) << "a debug line";     \
    qCWarning(category) << "a warning line";
    TOVIK_LOG_BOTH(lcDatabase)
    TOVIK_LOG_BOTH(lcFiles)
    TOVIK_LOG_BOTH(lcBrowsing)
    TOVIK_LOG_BOTH(lcTags)
    TOVIK_LOG_BOTH(lcAdding)
    TOVIK_LOG_BOTH(lcFileops)
    TOVIK_LOG_BOTH(lcImportexport)
    TOVIK_LOG_BOTH(lcApp)
    return 0;
}
