// Adds one file to a fresh database through the adding worker, as the user's add does, and
// prints each error text on a line of its own. Run as an ordinary user to see what a file
// without read permission gives.
//
//   helper_addfile <path>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "addingfixture.h"
#include "testmain.h"

using namespace AddingFixture;

int main(int argc, char** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    int result = 0;
    {
        TestDatabase t;
        if (!t.db)
            return 1;
        WorkerRun run;
        if (!run.add({QString::fromLocal8Bit(argv[1])}))
            result = 1;
        for (const QString& error : run.errors)
            std::printf("%s\n", error.toUtf8().constData());
        std::printf("files %lld\n", t.count(QStringLiteral("SELECT COUNT(*) FROM files;")));
    }
    std::fflush(stdout);
    return result;
}
