// Extracts one file of a database into a folder under a limit on the size of every file it
// writes (RLIMIT_FSIZE), as on a full disk. Usage: helper_fullextract <database> <file id>
// <folder> <limit bytes>. Prints "result 1" or "result 0" and the extractor's reason.

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

#include "database/database.h"
#include "fileops/fileextractor.h"
#include "testmain.h"

int main(int argc, char** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QCoreApplication app(argc, argv);
    if (argc < 5)
        return 2;
    Database db;
    sharedDatabase = &db;
    if (db.open(QString::fromLocal8Bit(argv[1])) != Database::OpenSuccess)
        return 3;
    // A write past the limit fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(QByteArray(argv[4]).toLongLong());
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 4;
    std::atomic_bool stop{false};
    FileExtractor extractor(&db, &stop);
    ExtractionJob job;
    job.folder = QDir(QString::fromLocal8Bit(argv[3]));
    job.add(QByteArray(argv[2]).toULongLong(), QStringLiteral("big.bin"), true);
    const bool ok = extractor.extract(job);
    std::printf("result %d\n%s\n", ok ? 1 : 0, qPrintable(extractor.lastError()));
    std::fflush(stdout);
    return 0;
}
