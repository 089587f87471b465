// Adds four batches of files to a database, one add operation each, and kills itself with
// SIGKILL at the given poll of the stop flag (0: never). Prints "committed <batch> <files>"
// after each operation and "polls <n>" at the end.

#include <QCoreApplication>
#include <QSettings>
#include <cstdio>

#include "adding/fileaddworker.h"
#include "database/database.h"
#include "handedrecords.h"
#include "helperapplication.h"
#include "killingworker.h"

int main(int argc, char** argv)
{
    HelperApplication helper(argc, argv);
    if (argc < 4)
        return 2;
    const QString dbPath = QString::fromLocal8Bit(argv[1]);
    const QString source = QString::fromLocal8Bit(argv[2]);
    sharedDatabase = new Database(DBSpecifier(dbPath));
    if (!sharedDatabase->isOpen())
        return 3;
    KillingWorker worker;
    worker.killAt = QString::fromLocal8Bit(argv[3]).toLong();
    freeHandedRecords(&worker);
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), false);
    QSettings().setValue(QStringLiteral("PreferencesDialog/createNodes"), false);
    for (int batch = 1; batch <= 4; ++batch) {
        worker.addPathsToTarget({source + QStringLiteral("/batch%1").arg(batch)}, QModelIndex(), AddTarget(),
                                FileAddWorker::Background);
        worker.addDuplicates(idList());
        const qint64 files = sharedDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong();
        std::printf("committed %d %lld\n", batch, files);
        std::fflush(stdout);
    }
    std::printf("polls %ld\n", worker.polls.load());
    std::fflush(stdout);
    delete sharedDatabase;
    return 0;
}
