// Imports a local database into another, and kills itself with SIGKILL at the given poll of
// the stop flag (0: never). Prints "committed <files>" when the import is stored and
// "polls <n>" at the end.

#include <cstdio>

#include "adding/fileaddworker.h"
#include "database/database.h"
#include "importexport/sqliteimporter.h"
#include "helperapplication.h"
#include "killingworker.h"

int main(int argc, char** argv)
{
    HelperApplication helper(argc, argv);
    if (argc < 4)
        return 2;
    sharedDatabase = new Database(DBSpecifier(QString::fromLocal8Bit(argv[1])));
    if (!sharedDatabase->isOpen())
        return 3;
    SQLiteImporter::registerWithWorker();
    KillingWorker worker;
    worker.killAt = QString::fromLocal8Bit(argv[3]).toLong();
    DatabaseContentsChoice choice;
    choice.source = QFileInfo(QString::fromLocal8Bit(argv[2]));
    choice.files = choice.tags = choice.tagRelationships = choice.tagBrowsingNodes = choice.tagToFile = choice.tagGroups =
        true;
    worker.importSQLiteDB(choice);
    // Keep the held-back duplicates too, so that the second stage writes files as well.
    worker.addDuplicates(idList{3, 4});
    const qint64 files = sharedDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong();
    std::printf("committed %lld\n", files);
    std::printf("polls %ld\n", worker.polls.load());
    std::fflush(stdout);
    delete sharedDatabase;
    return 0;
}
