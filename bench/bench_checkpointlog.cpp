// The length of a local database's write-ahead log while several programs commit small
// transactions back to back, and how long their commits wait. Run `bench_checkpointlog --help`
// for what it runs.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "benchsupport.h"
#include "database/database.h"
#include "database/dbspecifier.h"
#include "database/walcheckpointer.h"

// Plays two parts in one executable. Started plainly, main() makes a database in a temporary
// folder, starts the writers as copies of this executable with --write or as threads, and watches
// the length of the log file until they have ended. Started with --write, it runs write() once and
// prints the figures as one line, made by line(), which the first process reads back with parse();
// threads put the same figures straight into a shared vector. The figures are printed only after
// the writers have stopped.
const char* const helpText =
    "bench_checkpointlog [--seconds N] [--writers N] [--every-ms N] [--threads] [--help]\n"
    "\n"
    "Makes a new local database in a folder of the current one and starts --writers programs\n"
    "(default 2; with --threads, threads of this program, each with a connection of its own) that\n"
    "each commit a transaction of one new tag every --every-ms milliseconds (default 3) for\n"
    "--seconds (default 60), each program with its own background checkpointer. Prints the peak\n"
    "length of the write-ahead log, looked at every millisecond, beside its limit (target: at\n"
    "most about twice the limit), and for each writer its commits and how long they took from\n"
    "the start of the transaction to the end of the commit: median, 99th percentile, the\n"
    "longest (the longest wait a writer saw) and how many failed.\n";

namespace {

// Times are in milliseconds. If the database does not open, failures is 1 and the other figures
// stay 0; otherwise commits and failures add up to the attempts, and the three times cover failed
// attempts too.
struct WriterFigures {
    int commits = 0;
    int failures = 0;
    double p50 = 0;
    double p99 = 0;
    double longest = 0;
};

// Commits one tag every everyMs on a connection of its own until the time is up.
WriterFigures write(const QString& path, int index, int seconds, int everyMs)
{
    WriterFigures figures;
    QVector<double> waits;
    Database db(DBSpecifier(path), true);
    if (!db.isOpen()) {
        std::fprintf(stderr, "writer %d: the database did not open\n", index);
        figures.failures = 1;
        return figures;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    // When the next attempt is due. With everyMs 3, an attempt due at 0 ms that ends at 10 ms
    // makes the next one due at 10, not 3, and the one after that at 13 if it is quick.
    auto next = start;
    // The time is checked only before an attempt, so one begun just before the end still runs to
    // its finish. n counts failed attempts too, so a writer does not try the same tag name twice.
    for (int n = 0; Clock::now() < end; ++n) {
        std::this_thread::sleep_until(next);
        // Started after the pause and before beginTransaction(), so a wait for another writer's
        // lock counts in whichever call it happens, and the idle time between attempts does not.
        QElapsedTimer took;
        took.start();
        bool ok = db.beginTransaction();
        ok = ok
             && !db.query(QStringLiteral("INSERT INTO tags (tag_name, creation_date) VALUES (?, 0);"), false,
                          {QStringLiteral("writer %1 tag %2").arg(index).arg(n)})
                     .lastError()
                     .isValid();
        // A failed begin or insert ends in rollback(); the comma expression then gives false, so
        // the attempt counts as a failure.
        ok = ok ? db.commit() : (db.rollback(), false);
        waits << took.nsecsElapsed() / 1e6;
        if (ok)
            ++figures.commits;
        else
            ++figures.failures;
        // A commit that took long is not made up for by a burst.
        next = std::max(next + std::chrono::milliseconds(everyMs), Clock::now());
    }
    db.close();
    std::sort(waits.begin(), waits.end());
    if (!waits.isEmpty()) {
        // For an even count this is the upper of the two middle values: index 2 of 4 waits.
        figures.p50 = waits.at(waits.size() / 2);
        // With 150 waits the index is int(148.5) = 148, the second longest; with a single wait it
        // is 0.
        figures.p99 = waits.at(std::min(waits.size() - 1, int(waits.size() * 0.99)));
        figures.longest = waits.last();
    }
    return figures;
}

QString line(const WriterFigures& f)
{
    // Five fields parted by single spaces, in the order parse() reads them, so the two must change
    // together.
    return QStringLiteral("%1 %2 %3 %4 %5").arg(f.commits).arg(f.failures).arg(f.p50).arg(f.p99).arg(f.longest);
}

bool parse(const QString& text, WriterFigures* f)
{
    const QStringList parts = text.trimmed().split(QLatin1Char(' '));
    // Any other number of fields is refused with f untouched, such as the empty output of a writer
    // that crashed. A field that is not a number becomes 0.
    if (parts.size() != 5)
        return false;
    f->commits = parts.at(0).toInt();
    f->failures = parts.at(1).toInt();
    f->p50 = parts.at(2).toDouble();
    f->p99 = parts.at(3).toDouble();
    f->longest = parts.at(4).toDouble();
    return true;
}

qint64 logBytes(const QString& path)
{
    // SQLite names the log after the database file with -wal added. A new QFileInfo on each call
    // reads the length afresh, since one object may keep the size it first saw.
    const QFileInfo wal(path + QStringLiteral("-wal"));
    return wal.exists() ? wal.size() : 0;
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QCoreApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler(quietMessages);
    const QStringList args = app.arguments();
    int seconds = 60, writers = 2, everyMs = 3;
    bool threads = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        if (a == QLatin1String("--help")) {
            std::printf("%s", helpText);
            return 0;
        } else if (a == QLatin1String("--write") && i + 4 < args.size()) {
            // A writer program started by the benchmark: path, index, seconds, interval.
            const WriterFigures f = write(args.at(i + 1), args.at(i + 2).toInt(), args.at(i + 3).toInt(),
                                          args.at(i + 4).toInt());
            WalCheckpointer::instance()->shutDown();
            // The starting process parses the whole of standard output, so a writer program must
            // print nothing else there.
            std::printf("%s\n", qPrintable(line(f)));
            return 0;
        } else if (a == QLatin1String("--seconds") && i + 1 < args.size()) {
            seconds = args.at(++i).toInt();
        } else if (a == QLatin1String("--writers") && i + 1 < args.size()) {
            writers = args.at(++i).toInt();
        } else if (a == QLatin1String("--every-ms") && i + 1 < args.size()) {
            everyMs = args.at(++i).toInt();
        } else if (a == QLatin1String("--threads")) {
            threads = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n%s", qPrintable(a), helpText);
            return 2;
        }
    }

    QTemporaryDir work(QDir::current().filePath(QStringLiteral("bench_checkpointlog-XXXXXX")));
    const QString path = QDir(work.path()).filePath(QStringLiteral("committing.tov"));
    if (!work.isValid() || Database::createNewSQLiteDB(path) != Database::OpenSuccess) {
        std::fprintf(stderr, "the database could not be made in %s\n", qPrintable(work.path()));
        return 1;
    }
    const qint64 limit = WalCheckpointer::instance()->logSizeLimit();
    std::printf("%d %s committing a tag every %d ms for %d s; log limit %.0f MB\n", writers,
                threads ? "threads" : "programs", everyMs, seconds, limit / 1048576.0);
    std::fflush(stdout);

    // Sized before the threads start and not resized later, so each thread can store into its own
    // element without a lock.
    QVector<WriterFigures> figures(writers);
    std::vector<std::unique_ptr<QProcess>> programs;
    std::vector<std::thread> running;
    std::atomic_int ended{0};
    for (int i = 0; i < writers; ++i) {
        if (threads) {
            // i is copied because the loop goes on changing it. The count goes up only after the
            // figures are stored.
            running.emplace_back([&, i] {
                figures[i] = write(path, i, seconds, everyMs);
                ++ended;
            });
        } else {
            programs.push_back(std::make_unique<QProcess>());
            // Only standard error is passed on to the console; standard output is kept for
            // parse().
            programs.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            programs.back()->start(QCoreApplication::applicationFilePath(),
                                   {QStringLiteral("--write"), path, QString::number(i), QString::number(seconds),
                                    QString::number(everyMs)});
        }
    }
    // Threads count themselves. Programs are asked for their state, which changes only as this
    // thread handles process events, hence waitForFinished() and processEvents() in the loop
    // below.
    const auto allEnded = [&] {
        if (threads)
            return ended.load() == writers;
        return std::all_of(programs.begin(), programs.end(),
                           [](const std::unique_ptr<QProcess>& p) { return p->state() == QProcess::NotRunning; });
    };
    qint64 peak = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 peakAtMs = 0;
    while (!allEnded()) {
        const qint64 now = logBytes(path);
        // Strictly greater, so peakAtMs is the time the peak was first seen.
        if (now > peak) {
            peak = now;
            peakAtMs = clock.elapsed();
        }
        if (threads)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            programs.front()->waitForFinished(1), QCoreApplication::processEvents();
        // With the default 60 seconds the wait is given up after 180.
        if (clock.elapsed() > (seconds + 120) * 1000LL) {
            std::fprintf(stderr, "the writers did not end\n");
            return 1;
        }
    }
    for (std::thread& t : running)
        t.join();
    bool complete = true;
    // With --threads there are no programs, so this loop does nothing and complete stays true.
    for (int i = 0; i < int(programs.size()); ++i) {
        programs[i]->waitForFinished(-1);
        if (!parse(QString::fromLocal8Bit(programs[i]->readAllStandardOutput()), &figures[i]))
            complete = false;
    }
    double longest = 0;
    for (int i = 0; i < writers; ++i) {
        const WriterFigures& f = figures.at(i);
        std::printf("writer %d: %d commits, %d failed; commit took p50 %.2f ms, p99 %.2f ms, longest %.1f ms\n", i,
                    f.commits, f.failures, f.p50, f.p99, f.longest);
        longest = std::max(longest, f.longest);
    }
    std::printf("log peak %.1f MB (%.2fx the limit) at %.1f s; longest wait of a writer %.1f ms; log at the end "
                "%.1f MB\n",
                peak / 1048576.0, double(peak) / double(limit), peakAtMs / 1000.0, longest,
                logBytes(path) / 1048576.0);
    WalCheckpointer::instance()->shutDown();
    // The exit code tells whether each program's figures could be read; failed commits show only
    // in the print-out.
    return complete ? 0 : 1;
}
