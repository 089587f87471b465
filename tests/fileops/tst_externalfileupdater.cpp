#include <QBuffer>
#include <QImage>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>

#include "database/database.h"
#include "database/databasemodificationmanager.h"
#include "database/dbspecifier.h"
#include "databasefixture.h"
#include "fileops/externalfileupdater.h"
#include "fileops/miscoperationthread.h"
#include "fileopsfixture.h"
#include "pgtestdatabase.h"
#include "testmain.h"

using namespace FileopsFixture;

// The updates of changed linked files, a batch of files per transaction: what a batch costs
// in statements and commits, another user deleting one of the files meanwhile, a stop in the
// middle, and a statement or a commit that fails.

namespace {

enum class Kind { Local, Server };

const qint64 recordedTime = 1600000000;

QByteArray picture(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

qint64 number(Database* db, const QString& statement)
{
    QSqlQuery q = db->query(statement);
    return q.isValid() ? q.value(0).toLongLong() : -1;
}

// A database of either kind, made the shared one (the modification manager reads it) while
// the test runs.
class Target
{
public:
    explicit Target(Kind kind) : previous(sharedDatabase)
    {
        if (kind == Kind::Server) {
            pg = std::make_unique<PgTestDatabase>();
            if (!pg->ok())
                return;
            db = std::make_unique<Database>(DBSpecifier(pg->details()), true);
        } else {
            const QString path = dir.filePath(QStringLiteral("update.tov"));
            if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
                return;
            db = std::make_unique<Database>(DBSpecifier(path), true);
        }
        if (db->isOpen()) {
            sharedDatabase = db.get();
            DatabaseModificationManager::instance()->takeLatestAsSeen();
        }
    }
    ~Target()
    {
        sharedDatabase = previous;
        if (db)
            db->close();
    }
    bool serverMissing() const { return pg && !pg->ok(); }
    QString whyNot() const { return pg ? pg->whyNot() : QString(); }
    bool isOpen() const { return db && db->isOpen(); }
    Database* database() const { return db.get(); }
    DBDetails details() const { return pg ? pg->details() : DBDetails(); }
    QString folder() const { return dir.filePath(QStringLiteral("files")); }

    // Linked files 1..n of small contents recorded with an old time, each changed on disk
    // since (longer); file `pictured` (0: none) is a picture with a thumbnail (id 10 times
    // the file's).
    bool addChangedFiles(int n, id pictured = 0)
    {
        if (!db->beginTransaction())
            return false;
        for (id file = 1; file <= id(n); ++file) {
            const bool isPicture = file == pictured;
            const QString path =
                folder() + (isPicture ? QStringLiteral("/p%1.png").arg(file) : QStringLiteral("/f%1.txt").arg(file));
            const QByteArray old = isPicture ? picture(40, 20, Qt::red) : QByteArray("old ") + QByteArray::number(file);
            if (!writeFile(path, old))
                return false;
            DatabaseFixture::File row(QFileInfo(path).fileName(), DatabaseFixture::Linked);
            row.at(path, QStringLiteral("files/") + QFileInfo(path).fileName())
                .withId(file)
                .withStorage(1000 + file)
                .withSize(old.size())
                .withDates(0, recordedTime)
                .withLoad(1)
                .withCode(QStringLiteral("U%1").arg(file, 6, 10, QLatin1Char('0')))
                .withChecksum(FileWriter::checksumOf(old));
            if (isPicture)
                row.withThumbnail(10 * file, picture(8, 8, Qt::red));
            else
                row.withThumbnail(0);
            if (DatabaseFixture(db.get()).addFile(row) != file)
                return false;
            const QByteArray now = isPicture ? picture(20, 40, Qt::blue) : changedBytes(file);
            if (!writeFile(path, now))
                return false;
            changed.insert(file, now);
        }
        return db->commit();
    }
    static QByteArray changedBytes(id file) { return QByteArray("changed contents of file ") + QByteArray::number(file); }

    // Whether the record holds the file's new size and checksum.
    bool updated(Database* reader, id file) const
    {
        const QByteArray now = changed.value(file);
        return number(reader, QStringLiteral("SELECT file_size FROM files WHERE file_id=%1;").arg(file)) == now.size() &&
               number(reader, QStringLiteral("SELECT data_checksum FROM files WHERE file_id=%1;").arg(file)) ==
                   qint64(FileWriter::checksumOf(now));
    }
    // Whether the record still holds what was recorded first.
    bool asRecorded(Database* reader, id file) const
    {
        return number(reader, QStringLiteral("SELECT modification_date FROM files WHERE file_id=%1;").arg(file)) ==
               recordedTime;
    }

private:
    Database* previous;
    QTemporaryDir dir;
    std::unique_ptr<PgTestDatabase> pg;
    std::unique_ptr<Database> db;
    QHash<id, QByteArray> changed;
};

#define REQUIRE_TARGET(t)                                                                                              \
    do {                                                                                                               \
        if ((t).serverMissing()) {                                                                                     \
            if (!qEnvironmentVariable("CI").isEmpty())                                                                 \
                QFAIL(qPrintable((t).whyNot()));                                                                       \
            QSKIP(qPrintable((t).whyNot()));                                                                           \
        }                                                                                                              \
        QVERIFY((t).isOpen());                                                                                         \
    } while (false)

idList filesUpTo(int n)
{
    idList files;
    for (id file = 1; file <= id(n); ++file)
        files << file;
    return files;
}

// Rows that name a file that is not there (tag links, thumbnails, paths).
qint64 danglingRows(Database* db)
{
    return number(db, QStringLiteral("SELECT (SELECT COUNT(*) FROM file_tag WHERE file_id NOT IN (SELECT file_id FROM "
                                     "files)) + (SELECT COUNT(*) FROM thumbnails WHERE thumbnail_id NOT IN (SELECT "
                                     "thumbnail_id FROM files)) + (SELECT COUNT(*) FROM file_paths WHERE path_id NOT IN "
                                     "(SELECT storage_id FROM files WHERE internal=0));"));
}

qint64 waitingStatements(Database* observer)
{
    return number(observer, QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname=current_database() AND "
                                           "wait_event_type='Lock';"));
}

// A thread that runs work and tells when it is done (the last thing it does).
class Worker
{
public:
    explicit Worker(std::function<bool()> work)
        : thread(QThread::create([this, work] {
              ok = work();
              done = true;
          }))
    {
        thread->start();
    }
    ~Worker() { thread->wait(); }
    bool finished() const { return done; }
    bool succeeded()
    {
        thread->wait();
        return ok;
    }

private:
    std::atomic_bool done{false};
    std::atomic_bool ok{false};
    std::unique_ptr<QThread> thread;
};

} // namespace

class TestExternalFileUpdater : public QObject
{
    Q_OBJECT

    static void kinds()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("local") << int(Kind::Local);
        QTest::newRow("server") << int(Kind::Server);
    }

private slots:
    // Many changed files: every record updated, one commit for each batch and about one
    // statement for each file; on a server the commits are this program's own changes, taken
    // as seen (the next edit finds the data up to date).
    void batchOfFilesCommitsOnce_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("files");
        QTest::newRow("local, 600 files") << int(Kind::Local) << 600;
        QTest::newRow("server, 600 files") << int(Kind::Server) << 600;
        QTest::newRow("server, one file") << int(Kind::Server) << 1;
    }
    void batchOfFilesCommitsOnce()
    {
        QFETCH(int, kind);
        QFETCH(int, files);
        Target t{Kind(kind)};
        REQUIRE_TARGET(t);
        Database* db = t.database();
        QVERIFY(t.addChangedFiles(files, 2));
        DatabaseModificationManager* manager = DatabaseModificationManager::instance();
        manager->takeLatestAsSeen();
        const QString before = db->isServer()
            ? db->query(QStringLiteral("SELECT CAST(max(last_date) AS text) FROM tables_modification_date;")).value(0).toString()
            : QString();

        const int batches = (files + ExternalFileUpdater::batchFiles - 1) / ExternalFileUpdater::batchFiles;
        const quint64 statementsBefore = Database::statementsRunInThisThread();
        ExternalFileUpdater updater(db, nullptr);
        updater.update(filesUpTo(files));
        const quint64 statements = Database::statementsRunInThisThread() - statementsBefore;

        QCOMPARE(updater.failures(), idList());
        QCOMPARE(updater.gone(), idList());
        QCOMPARE(updater.commits(), batches);
        for (id file : filesUpTo(files))
            QVERIFY2(t.updated(db, file), qPrintable(QString::number(file)));
        // One statement a file, two more for the picture's thumbnail, a few a batch.
        QVERIFY2(statements <= quint64(files + 2 + 10 * batches), qPrintable(QString::number(statements)));
        if (db->isServer()) {
            // The changes that the server noted: one a commit.
            QSqlQuery noted = db->query(QStringLiteral("SELECT COUNT(*) FROM tables_modification_date WHERE last_date > "
                                                       "CAST(? AS timestamp(3));"),
                                        true, {before});
            QVERIFY(noted.isValid());
            QCOMPARE(noted.value(0).toLongLong(), qint64(batches));
            QVERIFY(manager->isLocaDataUpToDate());
        }
        QCOMPARE(danglingRows(db), qint64(0));
        if (files < 2)
            return;
        // The picture's thumbnail is made anew under its id.
        QImage stored;
        QVERIFY(stored.loadFromData(
            db->query(QStringLiteral("SELECT thumbnail FROM thumbnails WHERE thumbnail_id=20;")).value(0).toByteArray()));
        QCOMPARE(stored.pixelColor(64, 64), QColor(Qt::blue));
    }

    // On a server another user deletes one file of the batch while the update runs: when the
    // deletion came first the update waits for it and leaves the file gone, and when the
    // update came first the deletion waits and then removes the file with its new thumbnail.
    // The other files are updated either way, and no file counts as failed.
    void anotherUsersDeletion_data()
    {
        QTest::addColumn<bool>("deletionFirst");
        QTest::newRow("deletion under way") << true;
        QTest::newRow("update under way") << false;
    }
    void anotherUsersDeletion()
    {
        QFETCH(bool, deletionFirst);
        Target t{Kind::Server};
        REQUIRE_TARGET(t);
        Database* updaterDb = t.database();
        Database deleter(DBSpecifier(t.details()), true), observer(DBSpecifier(t.details()), true);
        QVERIFY(deleter.isOpen() && observer.isOpen());
        const id deleted = 3;
        QVERIFY(t.addChangedFiles(5, deleted));

        const auto deletion = [&deleter, deleted](const std::function<void()>& meanwhile) {
            idList gone;
            const bool ok = MiscOperationThread::deleteFilesFromDatabase(
                &deleter, {deleted}, &gone, {}, {}, -1, nullptr, nullptr, [&](id, int step) {
                    if (step == 0 && meanwhile)
                        meanwhile();
                });
            return ok && gone == idList{deleted};
        };
        ExternalFileUpdater updater(updaterDb, nullptr);
        bool waited = false;
        if (deletionFirst) {
            // The update starts while the deletion's transaction holds the file.
            std::unique_ptr<Worker> update;
            QVERIFY(deletion([&] {
                update.reset(new Worker([&] {
                    updater.update(filesUpTo(5));
                    return true;
                }));
                QTRY_VERIFY_WITH_TIMEOUT(update->finished() || waitingStatements(&observer) > 0, 30000);
                waited = !update->finished();
            }));
            QVERIFY(update);
            QVERIFY(update->succeeded());
            QCOMPARE(updater.gone(), idList{deleted});
        } else {
            // The deletion starts while the update's transaction has written its first file.
            std::unique_ptr<Worker> other;
            updater.setAfterFileForTesting([&](id) {
                if (other)
                    return;
                other.reset(new Worker([&] { return deletion({}); }));
                QTRY_VERIFY_WITH_TIMEOUT(other->finished() || waitingStatements(&observer) > 0, 30000);
                waited = !other->finished();
            });
            updater.update(filesUpTo(5));
            QVERIFY(other);
            QVERIFY(other->succeeded());
            QCOMPARE(updater.gone(), idList());
        }
        QVERIFY(waited);
        QCOMPARE(updater.failures(), idList());
        QCOMPARE(number(&observer, QStringLiteral("SELECT COUNT(*) FROM files WHERE file_id=%1;").arg(deleted)), qint64(0));
        QCOMPARE(number(&observer, QStringLiteral("SELECT COUNT(*) FROM thumbnails;")), qint64(0));
        QCOMPARE(danglingRows(&observer), qint64(0));
        for (id file : {1, 2, 4, 5})
            QVERIFY2(t.updated(&observer, file), qPrintable(QString::number(file)));
    }

    // A stop while a batch is written: that batch is finished and committed whole, the files
    // after it are left as they were, and none counts as failed.
    void stopKeepsFinishedFilesWhole_data() { kinds(); }
    void stopKeepsFinishedFilesWhole()
    {
        QFETCH(int, kind);
        Target t{Kind(kind)};
        REQUIRE_TARGET(t);
        Database* db = t.database();
        QVERIFY(t.addChangedFiles(6));
        std::atomic_bool stop{false};
        ExternalFileUpdater updater(db, &stop);
        updater.setBatchFilesForTesting(2);
        updater.setAfterFileForTesting([&stop](id file) {
            if (file == 3)
                stop = true;
        });
        updater.update(filesUpTo(6));
        QCOMPARE(updater.commits(), 2);
        QCOMPARE(updater.failures(), idList());
        for (id file : {1, 2, 3, 4})
            QVERIFY2(t.updated(db, file), qPrintable(QString::number(file)));
        for (id file : {5, 6})
            QVERIFY2(t.asRecorded(db, file), qPrintable(QString::number(file)));
    }

    // A statement that fails for one file undoes that file alone (the batch is written again
    // file by file); a commit that fails leaves its whole batch as it was, counted as failed,
    // and the next batch is written.
    void failuresStayWithTheirFiles_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("commitFails");
        QTest::addColumn<QList<id>>("failed");
        const QList<id> second{2}, firstBatch{1, 2, 3};
        QTest::newRow("local, a statement") << int(Kind::Local) << false << second;
        QTest::newRow("server, a statement") << int(Kind::Server) << false << second;
        QTest::newRow("local, a commit") << int(Kind::Local) << true << firstBatch;
        QTest::newRow("server, a commit") << int(Kind::Server) << true << firstBatch;
    }
    void failuresStayWithTheirFiles()
    {
        QFETCH(int, kind);
        QFETCH(bool, commitFails);
        QFETCH(QList<id>, failed);
        Target t{Kind(kind)};
        REQUIRE_TARGET(t);
        Database* db = t.database();
        QVERIFY(t.addChangedFiles(6));
        ExternalFileUpdater updater(db, nullptr);
        updater.setBatchFilesForTesting(3);
        bool commitFailed = false;
        updater.setAfterFileForTesting([&](id file) {
            if (!commitFails && file == 1)
                db->setNextErrorNumberForTesting(1); // the next file's update fails
            if (commitFails && file == 3 && !commitFailed) {
                commitFailed = true;
                db->setNextCommitFailsForTesting();
            }
        });
        updater.update(filesUpTo(6));
        QCOMPARE(updater.failures(), idList(failed));
        for (id file : filesUpTo(6)) {
            if (failed.contains(file))
                QVERIFY2(t.asRecorded(db, file), qPrintable(QString::number(file)));
            else
                QVERIFY2(t.updated(db, file), qPrintable(QString::number(file)));
        }
    }

    // A file that cannot be read is a failure; a file that the database no longer holds is
    // gone, not failed, and nothing of it is written back.
    void failedAndGoneFilesToldApart()
    {
        Target t{Kind::Local};
        REQUIRE_TARGET(t);
        Database* db = t.database();
        QVERIFY(t.addChangedFiles(4));
        QVERIFY(QFile::remove(t.folder() + QStringLiteral("/f2.txt")));
        QVERIFY(!db->query(QStringLiteral("DELETE FROM files WHERE file_id=3;")).lastError().isValid());
        idList gone;
        const idList failures = MiscOperationThread::updateExternalFiles(filesUpTo(4), db, nullptr, &gone);
        QCOMPARE(failures, idList{2});
        QCOMPARE(gone, idList{3});
        QVERIFY(t.updated(db, 1));
        QVERIFY(t.updated(db, 4));
        QCOMPARE(number(db, QStringLiteral("SELECT COUNT(*) FROM files WHERE file_id=3;")), qint64(0));
    }
};

TOVIK_TEST_MAIN(TestExternalFileUpdater)
#include "tst_externalfileupdater.moc"
