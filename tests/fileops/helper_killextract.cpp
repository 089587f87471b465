// Extracts every file of a database into a folder, each as a new file under its stored name,
// and kills itself with SIGKILL at the given poll of the stop flag (0: never). Usage:
// helper_killextract <database> <folder> <kill at>. Prints at the end the result, the number
// of polls, why the job ended early (if it did), the files not written and the folder's files.

#include <QDir>
#include <QSqlQuery>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "database/database.h"
#include "fileops/fileextractor.h"
#include "helperapplication.h"

namespace {
class KillingExtractor : public FileExtractor
{
public:
    using FileExtractor::FileExtractor;
    long killAt = 0;
    mutable std::atomic<long> polls{0};

protected:
    bool stopRequested() const override
    {
        if (++polls == killAt)
            ::kill(::getpid(), SIGKILL);
        return FileExtractor::stopRequested();
    }
};
} // namespace

int main(int argc, char** argv)
{
    HelperApplication helper(argc, argv);
    if (argc < 4)
        return 2;
    Database db;
    sharedDatabase = &db;
    if (db.open(QString::fromLocal8Bit(argv[1])) != Database::OpenSuccess)
        return 3;
    std::atomic_bool stop{false};
    KillingExtractor extractor(&db, &stop);
    extractor.killAt = QByteArray(argv[3]).toLong();
    ExtractionJob job;
    job.folder = QDir(QString::fromLocal8Bit(argv[2]));
    {
        QSqlQuery rows = db.query(QStringLiteral("SELECT file_id, file_name FROM files ORDER BY file_id;"));
        if (rows.isValid())
            do
                job.add(rows.value(0).toULongLong(), rows.value(1).toString());
            while (rows.next());
    }
    const bool ok = extractor.extract(job);
    QStringList failed;
    for (const ExtractionFailure& f : extractor.failures())
        failed << f.name;
    std::printf("result %d\npolls %ld\nended %s\nfailed %s\nfiles %s\n", ok ? 1 : 0, extractor.polls.load(),
                qPrintable(extractor.jobEndReason()), qPrintable(failed.join(QLatin1Char('|'))),
                qPrintable(job.folder.entryList(QDir::Files | QDir::Hidden).join(QLatin1Char('|'))));
    std::fflush(stdout);
    db.close();
    return 0;
}
