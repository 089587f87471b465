// Adds one folder to a database in one add operation, starting when a line arrives on its
// standard input. Prints every error the worker reports ("error <text>") and "files <n>"
// with the number of files the database holds after the operation.

#include <QCoreApplication>
#include <QSettings>
#include <cstdio>
#include <iostream>
#include <string>

#include "adding/fileaddworker.h"
#include "database/database.h"
#include "handedrecords.h"
#include "helperapplication.h"

int main(int argc, char** argv)
{
    HelperApplication helper(argc, argv);
    if (argc < 3)
        return 2;
    sharedDatabase = new Database(DBSpecifier(QString::fromLocal8Bit(argv[1])));
    if (!sharedDatabase->isOpen())
        return 3;
    FileAddWorker worker;
    freeHandedRecords(&worker);
    QObject::connect(&worker, &FileAddWorker::error, [](const QString& title, const QString& text) {
        std::printf("error %s: %s\n", qPrintable(title), qPrintable(QString(text).replace('\n', ' ')));
    });
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), false);
    QSettings().setValue(QStringLiteral("PreferencesDialog/createNodes"), false);
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    worker.addPathsToTarget({QString::fromLocal8Bit(argv[2])}, QModelIndex(), AddTarget(), FileAddWorker::Background);
    worker.addDuplicates(idList());
    const qint64 files = sharedDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong();
    std::printf("files %lld\n", files);
    std::fflush(stdout);
    delete sharedDatabase;
    return 0;
}
