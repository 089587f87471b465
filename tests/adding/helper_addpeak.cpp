// Adds one file to a fresh database through the adding worker, as the user's add does, and
// prints the peak memory of the process (resident set, in kilobytes), whether the file was
// added and whether it got a thumbnail. Run in a process of its own so that the peak is that
// of this one add. With "update" the file is linked, then read again as the update of a
// changed linked file reads it; with "internalise" the file is linked, grows by a page, and
// is then stored inside the database, which makes its thumbnail again.
//
//   helper_addpeak <path> <link|internal|update|internalise>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

#include "addingfixture.h"
#include "adding/fileaddworker.h"
#include "adding/fileinternaliser.h"
#include "adding/filewriter.h"
#include "testmain.h"

using namespace AddingFixture;

int main(int argc, char** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    int result = 0;
    {
        TestDatabase t;
        if (!t.db)
            return 1;
        const QByteArray mode(argv[2]);
        FileAddWorker::setLinkToFiles(mode != "internal");
        WorkerRun run;
        if (!run.add({QString::fromLocal8Bit(argv[1])}, AddTarget(), 300000))
            result = 1;
        for (const QString& error : run.errors)
            std::printf("error %s\n", error.toUtf8().constData());
        std::printf("files %lld\n", t.count(QStringLiteral("SELECT COUNT(*) FROM files;")));
        std::printf("thumbnails %lld\n", t.count(QStringLiteral("SELECT COUNT(*) FROM thumbnails;")));
        if (mode == "update") {
            FileWriter writer(t.db);
            const bool stop = false;
            const bool updated = writer.updateFile(id(t.count(QStringLiteral("SELECT max(file_id) FROM files;"))), &stop);
            std::printf("updated %d\n", updated ? 1 : 0);
        }
        if (mode == "internalise") {
            QFile file(QString::fromLocal8Bit(argv[1]));
            const id last = id(t.count(QStringLiteral("SELECT max(file_id) FROM files;")));
            const bool grown = file.resize(file.size() + 4096);
            FileInternaliser internaliser(t.db, nullptr);
            const FileInternaliser::Result done = internaliser.transfer(last);
            const qint64 kept = t.count(QStringLiteral(
                "SELECT COUNT(*) FROM files JOIN thumbnails USING (thumbnail_id) WHERE internal=1;"));
            std::printf("internalised %d\n",
                        grown && done.outcome == FileInternaliser::Transferred && done.contentsChanged ? 1 : 0);
            std::printf("renewed %d\n", kept == 1 ? 1 : 0);
        }
    }
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 1;
    std::printf("peak %ld\n", usage.ru_maxrss);
    std::fflush(stdout);
    return result;
}
