#include "testmain.h"

#include <QDir>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <memory>

#include "adding/stopper.h"
#include "database/database.h"
#include "database/opendatabasefiles.h"
#include "database/sqlitereadconnection.h"
#include "files/filenaming.h"
#include "importexport/exportworker.h"
#include "importexport/sqliteimporter.h"
#include "localdatabasefolder.h"

// The list of open database files knows every connection of ours to a file while it is
// open, and forgets the file once the last one is closed: the guards that keep our writes
// off those files (replacing, renaming, exporting) ask it.
class TestOpenDatabaseFiles : public QObject
{
    Q_OBJECT

    LocalDatabaseFolder folder;

    // What a guarded write is told about the file: kept (refused) or free.
    static bool kept(const QString& path)
    {
        return OpenDatabaseFiles::contains(path) && !FileNaming::whyKept(path, nullptr).isEmpty();
    }

private slots:
    // A thread's own connection stays open after the instance was closed by another thread,
    // until that thread ends: the file stays listed until then.
    void connectionOfAnotherThreadOutlivesTheClose()
    {
        const QString path = folder.newDatabase();
        QVERIFY(!path.isEmpty());
        QVERIFY(!kept(path));
        Database db(DBSpecifier(path), true, nullptr);
        QVERIFY(db.isOpen());
        QVERIFY(kept(path));
        QVERIFY(kept(path + "-shm"));

        QSemaphore used, mayEnd;
        std::unique_ptr<QThread> reader(QThread::create([&] {
            db.query(QStringLiteral("SELECT COUNT(*) FROM files;"), true).finish();
            used.release();
            mayEnd.acquire();
        }));
        reader->start();
        // The thread ends with the test, whatever the test found.
        auto ending = qScopeGuard([&] {
            mayEnd.release();
            reader->wait();
        });
        used.acquire();
        db.close();
        // The reader's connection is still open on the file.
        QVERIFY(kept(path));
        mayEnd.release();
        QVERIFY(reader->wait(20000));
        QTRY_VERIFY(!kept(path));
    }

    // The read-only connection of bulk reads holds its file while it lives.
    void readConnectionHoldsItsFile()
    {
        const QString path = folder.newDatabase();
        QVERIFY(!path.isEmpty());
        {
            SqliteReadConnection reader(path);
            QVERIFY(reader.isOpen());
            QVERIFY(kept(path));
        }
        QVERIFY(!kept(path));
    }

    // The source of an import is held from its attachment until the importer, after the
    // detach, is gone; a source that could not be attached is not held.
    void attachedImportSourceIsHeld()
    {
        const QString destination = folder.newDatabase();
        const QString source = folder.newDatabase();
        QVERIFY(!destination.isEmpty() && !source.isEmpty());
        Database db(DBSpecifier(destination), true, nullptr);
        QVERIFY(db.isOpen());
        UnStoppable never;
        auto importer = std::make_unique<SQLiteImporter>(&db, &never);
        QVERIFY(!kept(source));
        QVERIFY(importer->attachSource(source));
        QVERIFY(kept(source));
        for (const QString& statement : importer->cleanupQueries())
            db.query(statement, true);
        importer.reset();
        QVERIFY(!kept(source));
        QVERIFY(kept(destination));

        // Not a database: refused, and not held afterwards.
        const QString garbage = folder.filePath("garbage.tov");
        QFile file(garbage);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
        file.close();
        importer = std::make_unique<SQLiteImporter>(&db, &never);
        QVERIFY(!importer->attachSource(garbage));
        QVERIFY(!kept(garbage));
        importer.reset();
        db.close();
        QVERIFY(!kept(destination));
    }

    // The clean-up of an export's database files leaves a file that a database of ours has
    // open (a left-over temporary opened as a database) where it is.
    void exportCleanUpLeavesAnOpenDatabase()
    {
        const QString path = folder.newDatabase();
        QVERIFY(!path.isEmpty());
        Database db(DBSpecifier(path), true, nullptr);
        QVERIFY(db.isOpen());
        ExportWorker::removeDatabaseFiles(path);
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(db.query(QStringLiteral("SELECT COUNT(*) FROM files;"), true).isValid());
        db.close();
        ExportWorker::removeDatabaseFiles(path);
        QVERIFY(!QFileInfo::exists(path));
    }

    // Two instances on one file: the file stays listed until the second closes.
    void countedOverInstances()
    {
        const QString path = folder.newDatabase();
        QVERIFY(!path.isEmpty());
        Database first(DBSpecifier(path), true, nullptr);
        Database second(DBSpecifier(path), true, nullptr);
        QVERIFY(first.isOpen() && second.isOpen());
        first.close();
        QVERIFY(kept(path));
        second.close();
        QVERIFY(!kept(path));
    }
};

TOVIK_TEST_MAIN(TestOpenDatabaseFiles)
#include "tst_opendatabasefiles.moc"
