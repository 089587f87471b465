// Prints: statements per second through Database::query against a plain QSqlQuery on the
// same connection, and how long a GUI-thread "select 1;" waits while another connection
// writes 10 MB blocks in one long transaction.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>

#include "database/database.h"

// Times many small statements through Database::query and through a plain QSqlQuery, then samples
// how long reads take on the main thread while a second thread writes. Both parts share one
// database file in a temporary folder. The writer has its own connection, and the two threads meet
// only in the atomics writing and blocks, so the sampling loop runs until the writer clears its
// flag.
static double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank: with 100 samples and p 0.99, 98.01 + 0.5 is cut to index 98. For
    // 4 samples the median is index 2, the upper of the middle two.
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.tov");
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess) {
        std::fprintf(stderr, "could not create %s\n", qPrintable(path));
        return 1;
    }
    qSetMessagePattern("%{if-warning}%{message}%{endif}");

    Database db(DBSpecifier(path), true);
    db.query("INSERT INTO tags VALUES (1, 'a', '', 0, '');");
    const int n = 50000;

    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
        db.query("SELECT tag_name FROM tags WHERE tag_id=1;");
    const double viaQuery = n / (t.nsecsElapsed() / 1e9);

    // A QSqlDatabase is a handle, so this copy runs on the same connection as db.
    QSqlDatabase raw = db.connection();
    t.restart();
    for (int i = 0; i < n; ++i) {
        // A new query object every time, so that preparing the statement is paid for on each pass.
        QSqlQuery q(raw);
        q.setForwardOnly(true);
        q.exec("SELECT tag_name FROM tags WHERE tag_id=1;");
        q.next();
    }
    const double plain = n / (t.nsecsElapsed() / 1e9);

    t.restart();
    for (int i = 0; i < n; ++i)
        db.query("SELECT tag_name FROM tags WHERE tag_id=?;", true, {1});
    const double bound = n / (t.nsecsElapsed() / 1e9);

    std::printf("statements/s  Database::query %.0f   plain QSqlQuery %.0f   ratio %.2f   with a bound value %.0f\n",
                viaQuery, plain, viaQuery / plain, bound);

    // A writer on its own connection and thread, 10 MB blocks in one transaction.
    std::atomic_bool writing{true};
    std::atomic_int blocks{0};
    // The lambda holds main's locals by reference, so main must not leave before the thread has
    // ended.
    QThread* writer = QThread::create([&] {
        // Opened inside the thread, as a Qt SQL connection may be used only by the thread that
        // created it.
        Database w(DBSpecifier(path), true);
        const QByteArray block(10 * 1000 * 1000, 'x');
        w.beginTransaction();
        for (int i = 1; i <= 30; ++i) {
            w.insertBlock(block, id(i), 0, false);
            ++blocks;
        }
        w.commit();
        // Cleared after the commit, so the samples cover the commit as well.
        writing = false;
    });
    writer->start();
    std::vector<double> waits;
    while (writing) {
        QElapsedTimer one;
        one.start();
        db.query("select 1;");
        waits.push_back(one.nsecsElapsed() / 1e6);
        QThread::usleep(500);
    }
    // The flag falls before w is destroyed, so the thread may still be running here; deleting a
    // running QThread aborts the program.
    writer->wait();
    delete writer;
    std::printf("GUI-thread \"select 1;\" during a 300 MB write transaction (%d blocks): %zu samples, "
                "median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                int(blocks), waits.size(), percentile(waits, 0.5), percentile(waits, 0.99),
                waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()));
    return 0;
}
