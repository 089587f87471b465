#include "testmain.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>

#include "database/database.h"
#include "database/walcheckpointer.h"
#include "localdatabasefolder.h"

// How the connections of several threads share a local database: no thread waits for
// another's statement, statements are reused, and the write-ahead log is checkpointed in the
// background and kept short.
class TestConnectionLocks : public QObject
{
    Q_OBJECT

    LocalDatabaseFolder dir;

    QString newDatabase() { return dir.newDatabase(); }

    static bool fileContains(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains(bytes);
    }

    static qint64 logSize(const QString& path)
    {
        const QFileInfo wal(path + "-wal");
        return wal.exists() ? wal.size() : 0;
    }

    // What the checkpointer signals about one database, recorded on the checkpointer's thread
    // as it signals.
    class CheckpointRecorder
    {
    public:
        explicit CheckpointRecorder(const QString& path)
        {
            connection = QObject::connect(WalCheckpointer::instance(), &WalCheckpointer::checkpointed,
                                          [this, path](const QString& database, int logFrames, int done) {
                                              if (database != path)
                                                  return;
                                              QMutexLocker guard(&lock);
                                              runs.append({logFrames, done});
                                              sizes.append(logSize(database));
                                          });
        }
        ~CheckpointRecorder() { QObject::disconnect(connection); }
        int count() const
        {
            QMutexLocker guard(&lock);
            return runs.size();
        }
        // The latest checkpoint found the whole log in the database file.
        bool lastComplete() const
        {
            QMutexLocker guard(&lock);
            return !runs.isEmpty() && runs.last().first >= 0 && runs.last().first == runs.last().second;
        }
        // A checkpoint signalled after the first `from` put a log of at least `frames` frames
        // wholly into the database file.
        bool completeSince(int from, int frames) const
        {
            QMutexLocker guard(&lock);
            for (int i = from; i < runs.size(); ++i)
                if (runs.at(i).first >= frames && runs.at(i).first == runs.at(i).second)
                    return true;
            return false;
        }

        // The frames that the checkpoint signalled `at` reported, and the size of the log file
        // as it signalled.
        QPair<int, int> run(int at) const
        {
            QMutexLocker guard(&lock);
            return runs.value(at, {-1, -1});
        }
        qint64 sizeAt(int at) const
        {
            QMutexLocker guard(&lock);
            return sizes.value(at, -1);
        }

    private:
        mutable QMutex lock;
        QList<QPair<int, int>> runs;
        QList<qint64> sizes;
        QMetaObject::Connection connection;
    };

private slots:
    // The window's connection answers while another thread is inside a statement (here the
    // commit of its open write transaction) and holds that connection's lock.
    void windowQueryDuringAnotherThreadsStatement()
    {
        const QString path = newDatabase();
        Database db(DBSpecifier(path), true);
        QSemaphore release;
        std::atomic_bool inside{false}, leftHook{false}, began{false}, committed{false};
        QThread* writer = QThread::create([&] {
            began = db.beginWriteTransaction(nullptr, nullptr) == Database::WriteStart::Began;
            db.query("INSERT INTO tags VALUES (1, 'held', '', 0, '');");
            db.setStatementHookForTesting([&] {
                inside = true;
                // Bounded, so that a regression fails the test instead of hanging it.
                release.tryAcquire(1, 30000);
                leftHook = true;
            });
            committed = db.commit();
            db.setStatementHookForTesting({});
        });
        writer->start();
        QTRY_VERIFY_WITH_TIMEOUT(inside, 10000);

        int one = 0, count = -1;
        {
            // The results are let go at once: an open result would keep its read snapshot.
            one = db.query("select 1;").value(0).toInt();
            count = db.query("SELECT COUNT(*) FROM tags;").value(0).toInt();
        }
        const bool answeredWhileHeld = !leftHook;
        QCOMPARE(one, 1);
        // The write transaction is not committed yet: the window reads the snapshot before it.
        QCOMPARE(count, 0);

        release.release();
        writer->wait();
        delete writer;
        QVERIFY(answeredWhileHeld);
        QVERIFY(began);
        QVERIFY(committed);
        QCOMPARE(db.query("SELECT tag_name FROM tags WHERE tag_id=1;").value(0).toString(), QString("held"));
    }

    // Every connection of a local database leaves checkpoints to the background.
    void noCheckpointInsideCommits()
    {
        Database db(DBSpecifier(newDatabase()), true);
        QCOMPARE(db.query("PRAGMA wal_autocheckpoint;").value(0).toInt(), 0);
        int inThread = -1;
        QThread* t = QThread::create([&] { inThread = db.query("PRAGMA wal_autocheckpoint;").value(0).toInt(); });
        t->start();
        t->wait();
        delete t;
        QCOMPARE(inThread, 0);
    }

    // A statement prepared once is run again with other values; a failure does not stick,
    // and a reopened instance prepares afresh on its new connection.
    void preparedStatementsReused()
    {
        const QString path = newDatabase();
        Database db(DBSpecifier(path), true);
        const QString insert = "INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, created_by) "
                               "VALUES (?, ?, '', 0, NULL);";
        for (int i = 1; i <= 3; ++i)
            QVERIFY(db.execPrepared(insert, {i, QString("t%1").arg(i)}));
        QVERIFY(!db.execPrepared(insert, {2, QString("again")})); // the id is taken
        QVERIFY(db.execPrepared(insert, {4, QString("after a failure")}));
        db.close();
        QVERIFY(!db.execPrepared(insert, {5, QString("closed")}));
        QCOMPARE(db.open(DBSpecifier(path)), 1);
        QVERIFY(db.execPrepared(insert, {5, QString("reopened")}));
        QStringList names;
        QSqlQuery q = db.query("SELECT tag_name FROM tags ORDER BY tag_id;");
        do
            names << q.value(0).toString();
        while (q.next());
        QCOMPARE(names, (QStringList{"t1", "t2", "t3", "after a failure", "reopened"}));
    }

    // A commit is followed by a checkpoint on the checkpointer's own connection: the rows
    // reach the database file without anyone waiting for it, and the log is cut back.
    void checkpointsInTheBackground()
    {
        const QString path = newDatabase();
        const QString absolutePath = QFileInfo(path).absoluteFilePath();
        const qint64 limit = WalCheckpointer::instance()->logSizeLimit();
        WalCheckpointer::instance()->setLogSizeLimit(256 * 1024);
        CheckpointRecorder checkpoints(absolutePath);
        {
            Database db(DBSpecifier(path), true);
            const QByteArray marker = "checkpointed-marker-7f3a";
            QVERIFY(db.beginTransaction());
            db.query("INSERT INTO tags VALUES (1, ?, '', 0, '');", true, {QString::fromLatin1(marker)});
            // More than the limit of committed pages in the log.
            QVERIFY(db.query("INSERT INTO storage VALUES (1, zeroblob(2000000));").lastError().type() == QSqlError::NoError);
            QVERIFY(db.commit());
            // The commit asked for a checkpoint and goes on. A checkpoint that was running as
            // the commit landed may have signalled the log as it was before it (and then
            // folded it in when cutting it back); the one asked for comes after it on the
            // checkpointer's thread, and says that the whole log is in the file.
            WalCheckpointer::instance()->waitForIdle();
            QVERIFY(checkpoints.lastComplete());
            QVERIFY(fileContains(path, marker));
            // Cut back by it, or by a later one if a read held the log.
            QTRY_VERIFY_WITH_TIMEOUT(logSize(path) <= 256 * 1024, 30000);
            // Statements outside a transaction are checkpointed while the program is idle. The
            // log, cut back to nothing, starts over with the statement's pages: a checkpoint
            // that signals any page of it in the file has those.
            WalCheckpointer::instance()->waitForIdle();
            const int seen = checkpoints.count();
            const QByteArray later = "written-outside-a-transaction-9c1d";
            db.query("INSERT INTO tags VALUES (2, ?, '', 0, '');", true, {QString::fromLatin1(later)});
            QTRY_VERIFY_WITH_TIMEOUT(checkpoints.completeSince(seen, 1), 30000);
            QVERIFY(fileContains(path, later));
        }
        // The last instance closing leaves an empty log behind.
        WalCheckpointer::instance()->waitForIdle();
        QCOMPARE(logSize(path), qint64(0));
        WalCheckpointer::instance()->setLogSizeLimit(limit);
    }

    // A log is cut back only when nothing was committed since the pass that found it wholly
    // in the database file: cutting it takes the write lock, and would otherwise copy and sync
    // the later commits while every writer waits. Here a commit lands between that pass and
    // the cut; the next checkpoint signalled is a pass that saw it, with the log still there.
    void logCutOnlyWithNothingCommittedSinceThePass_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("long log") << false;
        QTest::newRow("last instance closes") << true;
    }
    void logCutOnlyWithNothingCommittedSinceThePass()
    {
        QFETCH(bool, closing);
        const QString path = newDatabase();
        const QString absolutePath = QFileInfo(path).absoluteFilePath();
        const qint64 limit = WalCheckpointer::instance()->logSizeLimit();
        if (!closing)
            WalCheckpointer::instance()->setLogSizeLimit(0);
        CheckpointRecorder checkpoints(absolutePath);
        std::atomic_int hookedAt{-1};
        std::atomic_bool wrote{false};
        {
            // Another writer of the same file, as the window's connection would be.
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "otherWriter");
            other.setDatabaseName(absolutePath);
            QVERIFY(other.open());
            auto db = std::make_unique<Database>(DBSpecifier(path), true);
            WalCheckpointer::instance()->waitForIdle();
            WalCheckpointer::instance()->setBeforeCutForTesting([&](const QString& database) {
                if (database != absolutePath || hookedAt >= 0)
                    return;
                QSqlQuery q(other);
                wrote = q.exec("INSERT INTO tags VALUES (7, 'between the pass and the cut', '', 0, '');");
                hookedAt = checkpoints.count();
            });
            QVERIFY(db->query("INSERT INTO tags VALUES (6, 'before', '', 0, '');").isActive());
            if (closing)
                db.reset();
            else
                WalCheckpointer::instance()->written(absolutePath);
            QTRY_VERIFY_WITH_TIMEOUT(hookedAt >= 0 && checkpoints.count() > hookedAt, 30000);
            WalCheckpointer::instance()->setBeforeCutForTesting({});
            QVERIFY(wrote);
            const QPair<int, int> next = checkpoints.run(hookedAt);
            QVERIFY2(next.first > 0 && next.first == next.second,
                     qPrintable(QString("%1 frames, %2 in the file").arg(next.first).arg(next.second)));
            QVERIFY(checkpoints.sizeAt(hookedAt) > 0);
            db.reset();
            other.close();
        }
        QSqlDatabase::removeDatabase("otherWriter");
        // The log is still cut back, by that checkpoint or the last instance's close.
        WalCheckpointer::instance()->waitForIdle();
        QCOMPARE(logSize(path), qint64(0));
        WalCheckpointer::instance()->setLogSizeLimit(limit);
    }

    // While every pass is outdated by a commit that lands during it, the passes alone never
    // find the log wholly in the database file with nothing committed since: the writers are
    // then held back between two commits, and the log is cut. Every commit stays.
    void aLogOutdatedByEveryPassIsStillCut()
    {
        const QString path = newDatabase();
        const QString absolutePath = QFileInfo(path).absoluteFilePath();
        const qint64 limit = WalCheckpointer::instance()->logSizeLimit();
        WalCheckpointer::instance()->setLogSizeLimit(0);
        std::atomic_int writes{0};
        {
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "writerDuringPasses");
            other.setDatabaseName(absolutePath);
            QVERIFY(other.open());
            Database db(DBSpecifier(path), true);
            WalCheckpointer::instance()->waitForIdle();
            WalCheckpointer::instance()->setBeforeCutForTesting([&](const QString& database) {
                if (database != absolutePath)
                    return;
                QSqlQuery q(other);
                if (q.exec(QString("INSERT INTO tags VALUES (%1, 'during pass %1', '', 0, '');").arg(100 + writes)))
                    ++writes;
            });
            QVERIFY(db.query("INSERT INTO tags VALUES (6, 'before', '', 0, '');").isActive());
            WalCheckpointer::instance()->written(absolutePath);
            WalCheckpointer::instance()->waitForIdle();
            WalCheckpointer::instance()->setBeforeCutForTesting({});
            QVERIFY(writes >= 2);
            QCOMPARE(logSize(path), qint64(0));
            QCOMPARE(db.query("SELECT COUNT(*) FROM tags WHERE tag_id >= 100;").value(0).toInt(), writes.load());
            other.close();
        }
        QSqlDatabase::removeDatabase("writerDuringPasses");
        WalCheckpointer::instance()->setLogSizeLimit(limit);
    }
};

TOVIK_TEST_MAIN(TestConnectionLocks)
#include "tst_connectionlocks.moc"
