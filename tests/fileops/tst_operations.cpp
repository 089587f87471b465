/*
 * Drives the background thread that opens stored files, runs exports and updates linked files,
 * using a real local database with doubles for the desktop and the user prompts. One database, one
 * progress dialog and one thread object are made before the first test and shared by the tests, so
 * a test that starts background work waits until the thread is no longer busy before it checks the
 * outcome. Each test adds rows under ids of its own (1 and 2, 10, 100 upwards), so that none meets
 * another's files. Outcomes are read from signals, from the doubles and from flags that a fake
 * export sets when it is destroyed.
 */
#include <QSignalSpy>
#include <QtTest>

#include "fileopsfixture.h"
#include "adding/stoppedexception.h"
#include "platform/desktopservices.h"
#include "fileops/backgroundexport.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "queuedsignalspy.h"

using namespace FileopsFixture;

namespace {
// An export whose outcome is fixed by its constructor. The deleted flag belongs to the test and
// outlives the object, so the test can still read it after the thread has released the export.
class FakeExport : public BackgroundExport
{
public:
    FakeExport(int result, bool* deleted, bool throwStop = false) : result(result), deleted(deleted), throwStop(throwStop)
    {
    }
    ~FakeExport() override { *deleted = true; }
    int run(Database*, const std::atomic_bool*) override
    {
        // The stop goes before the result: with throwStop set, the value in result is never
        // returned.
        if (throwStop)
            throw stoppedException();
        return result;
    }
    int result;
    bool* deleted;
    bool throwStop;
};
} // namespace

// Opening files of the database and the export hand-over of the background thread.
class TestOperations : public QObject
{
    Q_OBJECT

    LocalDatabase base;
    FileOperationProgress* dialog = nullptr;
    MiscOperationThread* thread = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY(base.open());
        dialog = new FileOperationProgress(nullptr);
        thread = new MiscOperationThread();
    }
    void cleanupTestCase()
    {
        // The thread goes first, the reverse of the order of creation, so that the dialog that
        // shows its progress outlives it.
        delete thread;
        delete dialog;
    }

    // An internal file opens through a complete temporary copy; an external one at its path;
    // a failure tells whether the file is still there.
    void openingFiles()
    {
        RecordingDesktopServices desktop;
        // The double lives on this function's stack, so the instance it replaces is kept here and
        // put back in the last line.
        DesktopServices* previous = DesktopServices::setInstance(&desktop);
        RecordingPrompter prompter;
        const QByteArray bytes = patternBytes(2500, 3);
        QVERIFY(addInternal(base.db(), 1, "../doc.pdf", bytes, {1, 2, 3}, 1000));
        const QString linked = base.folder("o") + "/linked.txt";
        QVERIFY(addExternalFile(base.db(), 2, linked, "linked"));

        thread->openDatabaseFile(1);
        // Compared with no wait in between: the title must be set by the time the call returns,
        // while the copy itself is waited for below.
        QCOMPARE(dialog->title(), QString("Extracting to temporary file..."));
        QTRY_COMPARE(desktop.openedFiles.size(), 1);
        QCOMPARE(QFileInfo(desktop.openedFiles.first()).fileName(), QString("doc.pdf"));
        QCOMPARE(readFile(desktop.openedFiles.first()), bytes);
        QVERIFY(!thread->busy());

        thread->openDatabaseFile(2);
        // No wait here, unlike for the internal file: a linked file needs no copy and is opened
        // within the call. It is the last entry because the temporary copy is already in the list.
        QCOMPARE(desktop.openedFiles.last(), linked);
        QCOMPARE(prompter.count(), 0);

        desktop.openResult = false;
        // The same file fails twice, and only its removal in between differs, so the change of
        // title comes from the missing file alone.
        thread->openDatabaseFile(2);
        QCOMPARE(prompter.all().last().title, QString("Error opening file"));
        QVERIFY(QFile::remove(linked));
        thread->openDatabaseFile(2);
        QCOMPARE(prompter.all().last().title, QString("File No Longer Present"));
        DesktopServices::setInstance(previous);
    }

    void exportHandOver()
    {
        bool firstDeleted = false, refusedDeleted = false;
        QueuedSignalSpy warning(thread, &MiscOperationThread::databaseCreationWarning);
        // The result 2 is the one that leads to the warning counted below; the other two exports
        // carry 0.
        thread->startExport(new FakeExport(2, &firstDeleted));
        QVERIFY(thread->busy());
        thread->startExport(new FakeExport(0, &refusedDeleted)); // refused while busy: released
        // Checked with no wait: the refused export is deleted inside startExport(), whereas the
        // first is deleted by the time its run has ended.
        QVERIFY(refusedDeleted);
        QTRY_VERIFY(!thread->busy());
        QVERIFY(firstDeleted);
        QCOMPARE(warning.count(), 1);

        bool stoppedDeleted = false;
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        thread->startExport(new FakeExport(0, &stoppedDeleted, true));
        QTRY_VERIFY(!thread->busy());
        QVERIFY(stoppedDeleted);
        // Still the one warning of the first export: a stop counts neither as a warning nor, in
        // the next line, as an error.
        QCOMPARE(warning.count(), 1);
        QCOMPARE(errors.count(), 0);
    }

    // An update whose files cannot be read is an error, never announced as updated.
    void failedUpdateIsReported()
    {
        const QString path = base.folder("u") + "/u.txt";
        QVERIFY(addExternalFile(base.db(), 10, path, "abc"));
        // The row stays in the database while its file is gone from disk, so the update has
        // something to read and fails at it.
        QVERIFY(QFile::remove(path));
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        QSignalSpy notice(thread, &MiscOperationThread::updatedFiles);
        thread->updateFromExternalFiles({10}, {});
        QTRY_VERIFY(!thread->busy());
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QString("Error updating files"));
        QCOMPARE(notice.count(), 0);
    }

    // Of many files that could not be updated, the message names the first ones and counts
    // the rest; the files that were updated are announced, those alone.
    void manyFailedUpdatesAreCounted()
    {
        const QString folder = base.folder("many");
        // Seven files more than the message names, so that exactly seven fall under the closing
        // count whatever the limit is.
        const int failing = MiscOperationThread::failuresNamed + 7;
        idList files;
        for (int i = 0; i < failing + 1; ++i) {
            const id file = 100 + id(i);
            const QString path = folder + QString("/m%1.txt").arg(file);
            QVERIFY(addExternalFile(base.db(), file, path, "abc"));
            files << file;
            // The ids from 100 up lose their file; the last one, 100 + failing, gets new contents
            // instead and is the single file that can be updated.
            if (i < failing)
                QVERIFY(QFile::remove(path));
            else
                QVERIFY(writeFile(path, "changed"));
        }
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        QSignalSpy notice(thread, &MiscOperationThread::updatedFiles);
        thread->updateFromExternalFiles(files, {});
        QTRY_VERIFY(!thread->busy());
        QTRY_COMPARE(errors.count(), 1);
        const QStringList lines = errors.first().at(1).toString().split('\n');
        // One heading line, failuresNamed lines with names and one line with the count. The names
        // start at index 1, with the first id, 100.
        QCOMPARE(lines.size(), 1 + MiscOperationThread::failuresNamed + 1);
        QCOMPARE(lines.at(1), QString("m100.txt"));
        QCOMPARE(lines.last(), QString("... and 7 more."));
        QTRY_COMPARE(notice.count(), 1);
        QCOMPARE(notice.first().first().value<idList>(), idList{files.last()});
    }
};

TOVIK_TEST_MAIN(TestOperations)
#include "tst_operations.moc"
