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
#include <unistd.h>

#include "../adding/addingfixture.h"
#include "../importexport/importfixture.h"
#include "app/databaseflows.h"
#include "app/startup.h"
#include "browsing/linkedfolderscanner.h"
#include "database/database.h"
#include "database/indexbuilder.h"
#include "database/opendatabasefiles.h"
#include "database/utilities.h"
#include "files/fileloadingthread.h"
#include "fileops/filemodificationchecker.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "importexport/exportinfo.h"
#include "importexport/exportworker.h"
#include "importexport/exportworkerholder.h"
#include "databasefixture.h"
#include "scripteddialogs.h"
#include "sqlitelockprobe.h"
#include "testmain.h"
#include "windowfixture.h"
#include "queuedsignalspy.h"

namespace {

// Whether another program sees the database in use by this process: SQLite's shared lock on
// the database file and its lock on byte 128 of the "-shm" are both still held.
bool othersSeeTheDatabaseInUse(const QString& path)
{
    return SqliteLockProbe::bothHeld(path);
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
            // A linked file that is the database itself, under another name (a hard link). Its
            // record has the size and checksum of the new file beside it, so that the folder
            // check compares that file with it byte for byte; its size differs from the
            // database's, so that the checker takes it for changed and has it updated.
            const QByteArray newContents = "new contents";
            fill.addFile(DatabaseFixture::File("self.tov")
                             .at(here + "/files/self.tov", "files/self.tov")
                             .withSize(newContents.size())
                             .withChecksum(foldContentChecksum(0, newContents.constData(), newContents.size())));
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
            // Opened again from the recent list while it is open. Another connection of this
            // process stays open throughout: SQLite then takes no lock anew for the reopened
            // connections, and a lock dropped on the way stays dropped.
            Database other(DBSpecifier(path), true);
            QVERIFY(other.isOpen());
            QVERIFY(other.query("SELECT COUNT(*) FROM files;").isValid());
            QVERIFY(flows.openDatabase(DBSpecifier(path)));
        } else if (kind == "adding worker") {
            AddingFixture::WorkerRun run;
            QVERIFY(run.add({here + "/add"}));
            QCOMPARE(run.errors, QStringList());
        } else if (kind == "loading thread") {
            FileLoadingThread loader;
            QueuedSignalSpy results(&loader, &FileLoadingThread::resultsAre);
            QueuedSignalSpy finished(&loader, &FileLoadingThread::allFilesLoaded);
            loader.startQuery(QStringLiteral("SELECT file_id FROM files;"));
            QTRY_COMPARE_WITH_TIMEOUT(results.count(), 1, 20000);
            loader.startLoading(results.first().first().value<idList>());
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        } else if (kind == "index builder") {
            IndexBuilder* builder = IndexBuilder::instance();
            builder->setDelaysForTesting(10, 10);
            QueuedSignalSpy built(builder, &IndexBuilder::finished);
            builder->build(path, {QStringLiteral("CREATE INDEX lock_probe_idx ON files (file_name);")});
            QTRY_COMPARE_WITH_TIMEOUT(built.count(), 1, 20000);
            QCOMPARE(built.first().at(1).toBool(), true);
        } else if (kind == "folder check") {
            LinkedFolderScanner scanner(sharedDatabase);
            QueuedSignalSpy ready(&scanner, &LinkedFolderScanner::resultsReady);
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
            // As the window wires them: changed files are updated on the background thread,
            // which reads them (the database under its other name among them).
            connect(checker, &FileModificationChecker::modified, &thread, &MiscOperationThread::updateFromExternalFiles);
            QSignalSpy updated(&thread, &MiscOperationThread::updatedFiles);
            QueuedSignalSpy failed(&thread, &MiscOperationThread::error);
            QVERIFY(AddingFixture::writeFile(linked, "linked contents, changed"));
            QSignalSpy done(checker, &FileModificationChecker::cycleFinished);
            checker->checkFiles({1, 2, 3});
            QVERIFY(done.wait(30000));
            QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 30000);
            QVERIFY2(othersSeeTheDatabaseInUse(path), "the update of the changed files dropped the lock");
            // The changed linked file is updated; the database under another name is refused.
            QCOMPARE(updated.first().first().value<idList>(), idList{2});
            QCOMPARE(failed.count(), 1);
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
