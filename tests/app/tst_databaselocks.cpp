// Every kind of connection that the program opens to a local database leaves SQLite's own
// lock on the database file in place: another program must still see that the database is
// in use, or it takes itself for the last user and deletes the write-ahead log in use.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSettings>
#include <QSqlQuery>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../adding/addingfixture.h"
#include "../importexport/importfixture.h"
#include "app/databaseflows.h"
#include "app/startup.h"
#include "browsing/linkedfolderscanner.h"
#include "database/database.h"
#include "database/indexbuilder.h"
#include "database/opendatabasefiles.h"
#include "files/fileloadingthread.h"
#include "fileops/filemodificationchecker.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "importexport/exportinfo.h"
#include "importexport/exportworker.h"
#include "importexport/exportworkerholder.h"
#include "databasefixture.h"
#include "scripteddialogs.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

// Whether another process is refused a write lock on the bytes where SQLite's connections
// hold their shared lock of the database file (SQLite's pending byte at 1 GiB, then the
// reserved byte, then 510 shared bytes). Asked from a child process: a process never sees
// its own locks as a conflict. The child only opens, asks and ends; its descriptor is its own.
bool othersSeeTheDatabaseInUse(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        struct flock probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0x40000000 + 2;
        probe.l_len = 510;
        if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0)
            ::_exit(2);
        ::_exit(probe.l_type != F_UNLCK && probe.l_pid == ::getppid() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct SharedDatabase {
    explicit SharedDatabase(const QString& path) { Startup::createSharedDatabase(DBSpecifier(path)); }
    ~SharedDatabase()
    {
        delete sharedDatabase;
        sharedDatabase = nullptr;
    }
};

} // namespace

class TestDatabaseLocks : public WindowTestCase
{
    Q_OBJECT

    int counter = 0;

    QString folder() { return dir.filePath(QStringLiteral("case%1").arg(++counter)); }

private slots:
    void everyConnectionLeavesSqlitesLockInPlace_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"window", "adding worker", "loading thread", "index builder", "folder check",
                                 "modification checker", "importer", "exporter"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void everyConnectionLeavesSqlitesLockInPlace()
    {
        QFETCH(QString, kind);
        const QString here = folder();
        QVERIFY(QDir().mkpath(here + "/files"));
        const QString path = here + "/locks.tov";
        const QString linked = here + "/files/linked.txt";
        QVERIFY(AddingFixture::writeFile(linked, "linked contents"));
        QVERIFY(AddingFixture::writeFile(here + "/files/new.txt", "new contents"));
        QVERIFY(AddingFixture::writeFile(here + "/add/one.txt", "one"));
        QVERIFY(AddingFixture::writeFile(here + "/add/two.txt", "two"));
        {
            DatabaseFixture fill(path);
            QVERIFY(fill.ok());
            fill.addTag("t", 1);
            fill.addFile("stored.txt", DatabaseFixture::Internal, QString(), -1, "stored contents");
            fill.addFile(DatabaseFixture::File("linked.txt").at(linked, "files/linked.txt").withSize(QFileInfo(linked).size()));
            // A linked file that is the database itself, under another name (a hard link).
            fill.addFile(DatabaseFixture::File("self.tov").at(here + "/files/self.tov", "files/self.tov").withSize(4096));
            fill.link(1, 1);
            fill.link(2, 1);
            fill.link(3, 1);
        }
        // The database under two more names in the linked folder: one recorded, one new.
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(here + "/files/self.tov").constData()), 0);
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(here + "/files/again.tov").constData()), 0);
        QSettings().setValue(QStringLiteral("MainWindow/linkToFiles"), false);
        QSettings().setValue(QStringLiteral("PreferencesDialog/createNodes"), false);

        // The window's connection, opened as at start-up.
        SharedDatabase shared(path);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.openStartDatabase();
        QVERIFY(sharedDatabase->isOpen());
        QCOMPARE(sharedDatabase->query("SELECT COUNT(*) FROM files;").value(0).toInt(), 3);
        QVERIFY(othersSeeTheDatabaseInUse(path));

        if (kind == "window") {
            // Opened again from the recent list while it is open.
            QVERIFY(flows.openDatabase(DBSpecifier(path)));
        } else if (kind == "adding worker") {
            AddingFixture::WorkerRun run;
            QVERIFY(run.add({here + "/add"}));
            QCOMPARE(run.errors, QStringList());
        } else if (kind == "loading thread") {
            FileLoadingThread loader;
            QSignalSpy results(&loader, &FileLoadingThread::resultsAre);
            QSignalSpy finished(&loader, &FileLoadingThread::allFilesLoaded);
            loader.startQuery(QStringLiteral("SELECT file_id FROM files;"));
            QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 20000);
            loader.startLoading(results.first().first().value<idList>());
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        } else if (kind == "index builder") {
            IndexBuilder* builder = IndexBuilder::instance();
            builder->setDelaysForTesting(10, 10);
            QSignalSpy built(builder, &IndexBuilder::finished);
            builder->build(path, {QStringLiteral("CREATE INDEX lock_probe_idx ON files (file_name);")});
            QTRY_COMPARE_WITH_TIMEOUT(built.count(), 1, 20000);
            QCOMPARE(built.first().at(1).toBool(), true);
        } else if (kind == "folder check") {
            LinkedFolderScanner scanner(sharedDatabase);
            QSignalSpy ready(&scanner, &LinkedFolderScanner::resultsReady);
            scanner.prepare();
            LinkedFolderScanner::Request request;
            request.nodes.append({1, here + "/files", QStringLiteral("SELECT file_id FROM file_tag WHERE tag_id=1;")});
            scanner.enqueue(request);
            QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 20000);
            const QList<LinkedFolderScanner::Result> found = scanner.takeResults();
            QCOMPARE(found.size(), 1);
            // The database under another name is not a new file of the folder.
            QCOMPARE(found.first().found, QStringList{here + "/files/new.txt"});
        } else if (kind == "modification checker") {
            FileOperationProgress dialog(nullptr);
            MiscOperationThread thread;
            FileModificationChecker* checker = FileModificationChecker::create(this);
            QVERIFY(AddingFixture::writeFile(linked, "linked contents, changed"));
            QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
            checker->checkFiles({1, 2, 3});
            QVERIFY(done.wait(30000));
            delete checker;
        } else if (kind == "importer") {
            const QString source = here + "/source.tov";
            {
                ImportFixture::DatabaseWriter other(source);
                other.addTag(1, "theirs");
                other.addInternalFile(1, "theirs.txt", "their contents");
                other.tagFile(1, 1);
            }
            SQLiteImporter::registerWithWorker();
            AddingFixture::WorkerRun run;
            const int before = run.finished;
            QMetaObject::invokeMethod(run.worker, "importSQLiteDB", Qt::QueuedConnection,
                                      Q_ARG(DatabaseContentsChoice, ImportFixture::everything(source)));
            QTRY_VERIFY_WITH_TIMEOUT(run.finished > before, 30000);
            QCOMPARE(run.errors, QStringList());
            QCOMPARE(sharedDatabase->query("SELECT COUNT(*) FROM files;").value(0).toInt(), 4);
        } else if (kind == "exporter") {
            const std::atomic_bool stopped{false};
            ExportInfo info;
            info.type = ExportInfo::FullDatabase;
            info.path = here + "/exported.tov";
            info.fileIds = {1, 2, 3};
            ExportWorkerHolder holder(sharedDatabase, &stopped);
            QCOMPARE(holder.exportContents(&info), int(ExportWorker::Success));
            QVERIFY(QFileInfo(info.path).isFile());
        }

        QVERIFY2(othersSeeTheDatabaseInUse(path), "another program would take itself for the database's last user");
        QVERIFY(sharedDatabase->query("SELECT COUNT(*) FROM files;").isValid());
    }

    // What the program refuses to open beside SQLite: the database file under any of its
    // names and its companions, while it is open; nothing once it is closed.
    void theFilesOfAnOpenDatabaseAreKnownUnderEveryName()
    {
        const QString here = folder();
        QVERIFY(QDir().mkpath(here));
        const QString path = here + "/known.tov";
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        const QString hardLink = here + "/hard.tov";
        const QString symbolic = here + "/symbolic.tov";
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(hardLink).constData()), 0);
        QVERIFY(QFile::link(path, symbolic));
        QVERIFY(AddingFixture::writeFile(here + "/other.txt", "other"));
        QVERIFY(!OpenDatabaseFiles::contains(path));
        {
            Database open(DBSpecifier(path), true);
            QVERIFY(open.isOpen());
            QVERIFY(open.query("SELECT COUNT(*) FROM files;").isValid());
            QVERIFY(QFileInfo::exists(path + "-wal"));
            for (const QString& name : {path, hardLink, symbolic, path + "-wal", path + "-shm"})
                QVERIFY2(OpenDatabaseFiles::contains(name), qPrintable(name));
            QVERIFY(!OpenDatabaseFiles::contains(here + "/other.txt"));
            QVERIFY(!OpenDatabaseFiles::contains(here + "/missing.tov"));
            QVERIFY(othersSeeTheDatabaseInUse(path));
        }
        QVERIFY(!OpenDatabaseFiles::contains(path));
        QVERIFY(!OpenDatabaseFiles::contains(hardLink));
    }
};

TOVIK_TEST_MAIN(TestDatabaseLocks)
#include "tst_databaselocks.moc"
