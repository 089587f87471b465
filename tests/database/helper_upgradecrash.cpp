// Upgrades the database at the given path as the open flow does, and kills itself with
// SIGKILL while the backup copy is being written, once the unfinished copy holds some bytes
// on the disk. Prints "copying" just before; "upgraded" or "failed" if it got to the end.

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <csignal>
#include <cstdio>
#include <sqlite3.h>

#include "database/database.h"
#include "database/sqlitehandle.h"
#include "database/versionladder.h"
#include "helperapplication.h"

int main(int argc, char** argv)
{
    HelperApplication helper(argc, argv);
    if (argc < 2)
        return 2;
    const QString path = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    static QString prefix;
    static QString folder;
    prefix = QFileInfo(DataBaseUpdater::temporaryBackupPrefix(path)).fileName();
    folder = QFileInfo(path).absolutePath();
    // Called by SQLite now and then while a statement of the connection runs, the copy's
    // VACUUM INTO among them.
    const auto killWhenCopying = [](void*) -> int {
        const QFileInfoList partial = QDir(folder).entryInfoList({prefix + QStringLiteral("*")}, QDir::Files);
        for (const QFileInfo& file : partial) {
            if (!file.fileName().endsWith(QLatin1String("-journal")) && file.size() > 0) {
                std::printf("copying\n");
                std::fflush(stdout);
                std::raise(SIGKILL);
            }
        }
        return 0;
    };
    bool upgraded = false;
    {
        QSqlDatabase db = Database::addLocalConnection(QStringLiteral("temp"), path);
        if (Database::openLocalConnection(db) == Database::OpenSuccess) {
            if (!SqliteHandle::driverRunsOnOurLibrary(db)) {
                std::printf("the driver's SQLite is not this program's\n");
                return 3;
            }
            sqlite3_progress_handler(SqliteHandle::connectionOf(db.driver()->handle()), 100, killWhenCopying, nullptr);
            upgraded = DataBaseUpdater().upgradeToCurrent(db);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("temp"));
    std::printf(upgraded ? "upgraded\n" : "failed\n");
    return upgraded ? 0 : 1;
}
