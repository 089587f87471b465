// One program adding to a database that another program uses too. Argument: the database
// (a local path, or "pg:" and the name of a database of the tests' PostgreSQL server).
// Prints "ready", then runs one command per line of its standard input:
//
//   hold <paths>    Adds the files and folders and stops at the duplicate question, the add still open;
//                   prints "asking <number of files in question>" ("asking failed" when the
//                   add asks nothing). While the add waits for another program's add, it
//                   prints "waiting" (once per add).
//   answer [none]   Adds every file in question (none of them with "none") and ends the held
//                   add; prints "error <text>" per error, then "done".
//   link <0|1>      Copies the files of later adds into the database (0) or links them (1).
//   add <folder>    Adds the folder, every duplicate too; prints "error <text>" per error,
//                   then "done".
//   count           Prints "files <number of files that the database holds>".
//   quit

#include <QSettings>
#include <cstdio>
#include <iostream>
#include <string>

#include "addingfixture.h"
#include "database/database.h"
#include "pgtestdatabase.h"
#include "testmain.h"

namespace {

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(QString(line).replace('\n', ' ')));
    std::fflush(stdout);
}

idList everyFileOf(const PresentableDuplicates& d)
{
    idList all;
    for (const auto& group : d.contentMatches)
        for (const PresentableDuplicate& f : group.first)
            all << f.id;
    for (const auto& group : d.nameMatches)
        for (const PresentableDuplicate& f : group.first)
            all << f.id;
    return all;
}

void reportAndClear(AddingFixture::WorkerRun& run)
{
    for (const QString& e : run.errors)
        say(QStringLiteral("error ") + e);
    run.errors.clear();
    say(QStringLiteral("done"));
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    if (argc < 2)
        return 2;
    const QString where = QString::fromLocal8Bit(argv[1]);
    sharedDatabase = where.startsWith(QLatin1String("pg:"))
                         ? new Database(DBSpecifier(PgTestDatabase::serverDetails(where.mid(3))))
                         : new Database(DBSpecifier(where));
    if (!sharedDatabase->isOpen())
        return 3;
    QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), false);
    QSettings().setValue(QStringLiteral("PreferencesDialog/createNodes"), false);
    int result = 0;
    {
        AddingFixture::WorkerRun run;
        run.choose = everyFileOf;
        bool toldWaiting = false;
        QObject::connect(
            run.worker, &FileAddWorker::doingSomething, &run,
            [&toldWaiting](const QString& text) {
                if (!toldWaiting && text.startsWith(QLatin1String("Another"))) {
                    toldWaiting = true;
                    say(QStringLiteral("waiting"));
                }
            },
            Qt::QueuedConnection);
        say(QStringLiteral("ready"));
        std::string line;
        while (std::getline(std::cin, line)) {
            const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '));
            const QString command = words.value(0);
            if (command == QLatin1String("hold") && words.size() >= 2) {
                run.answerDuplicates = false;
                toldWaiting = false;
                const int before = run.duplicatesReadyCount;
                const int finishedBefore = run.finished;
                run.start(words.mid(1));
                if (!QTest::qWaitFor([&] { return run.duplicatesReadyCount > before || run.finished > finishedBefore; },
                                     60000)
                    || run.duplicatesReadyCount == before) {
                    say(QStringLiteral("asking failed"));
                    continue;
                }
                say(QStringLiteral("asking %1").arg(everyFileOf(run.lastDuplicates).size()));
            } else if (command == QLatin1String("answer")) {
                const int before = run.finished;
                run.answerDuplicates = true;
                const bool none = words.value(1) == QLatin1String("none");
                QMetaObject::invokeMethod(run.worker, "addDuplicates", Qt::QueuedConnection,
                                          Q_ARG(idList, none ? idList() : everyFileOf(run.lastDuplicates)));
                QTest::qWaitFor([&] { return run.finished > before; }, 60000);
                QTest::qWaitFor([&] { return run.worker->getState() == FileAddWorker::Ready; }, 60000);
                reportAndClear(run);
            } else if (command == QLatin1String("add") && words.size() == 2) {
                run.answerDuplicates = true;
                if (!run.add({words.at(1)}))
                    run.errors << QStringLiteral("the add did not end");
                reportAndClear(run);
            } else if (command == QLatin1String("link") && words.size() == 2) {
                QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), words.at(1) == QLatin1String("1"));
                say(QStringLiteral("done"));
            } else if (command == QLatin1String("count")) {
                say(QStringLiteral("files %1").arg(
                    sharedDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong()));
            } else if (command == QLatin1String("quit")) {
                break;
            } else {
                say(QStringLiteral("unknown ") + QString::fromStdString(line));
                result = 4;
                break;
            }
        }
    }
    delete sharedDatabase;
    sharedDatabase = nullptr;
    return result;
}
