// Upgrades the database at the given path as the open flow does, and kills itself with
// SIGKILL while the backup copy is being written, once the unfinished copy holds some bytes
// on the disk. Prints "copying" just before; "upgraded" or "failed" if it got to the end.

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <csignal>
#include <cstdio>

#include "database/database.h"
#include "database/versionladder.h"
#include "helperapplication.h"

int main(int argc, char** argv)
{
    HelperApplication helper(argc, argv);
    if (argc < 2)
        return 2;
    const QString path = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString prefix = QFileInfo(DataBaseUpdater::temporaryBackupPrefix(path)).fileName();
    DataBaseUpdater::duringCopyForTesting = [&] {
        const QFileInfoList partial = QFileInfo(path).absoluteDir().entryInfoList({prefix + QStringLiteral("*")}, QDir::Files);
        for (const QFileInfo& file : partial) {
            if (!file.fileName().endsWith(QLatin1String("-journal")) && file.size() > 0) {
                std::printf("copying\n");
                std::fflush(stdout);
                std::raise(SIGKILL);
            }
        }
        return false;
    };
    bool upgraded = false;
    {
        QSqlDatabase db = Database::addLocalConnection(QStringLiteral("temp"), path);
        upgraded = Database::openLocalConnection(db) == Database::OpenSuccess && DataBaseUpdater().upgradeToCurrent(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("temp"));
    std::printf(upgraded ? "upgraded\n" : "failed\n");
    return upgraded ? 0 : 1;
}
