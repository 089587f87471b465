/*
 * Runs extractions out of a SQLite database and compares what lands on disk with the bytes put in.
 * The tests share one open database: a helper stores a file under a fresh id in blocks of
 * consecutive ids and remembers its bytes for the comparison. Control then takes one of two ways,
 * through the operation thread, whose questions and dialogs are answered by the test, or straight
 * through an extractor and a job, where a stop flag and progress signals can be steered. Work
 * handed to the thread runs on after the call, so a test has to wait until the thread is idle
 * before it looks at the folder or at the collected signals. Some tests damage block chains with
 * SQL or start helper processes to meet a full disk.
 */
#include <QBuffer>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileopsfixture.h"
#include "database/blobreader.h"
#include "fileops/fileextractor.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "fileops/multiplefileconflicthandler.h"
#include "files/filenaming.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "queuedsignalspy.h"

using namespace FileopsFixture;

// Extraction: every output is compared byte for byte with the bytes stored as blocks.
class TestExtraction : public QObject
{
    Q_OBJECT

    static constexpr qint64 block = 1000;
    // Stays open for the whole run, and the rows a test adds stay in it for the tests that follow.
    // A test therefore works with files it has stored itself and must not count on an empty table.
    LocalDatabase base;
    FileOperationProgress* progress = nullptr;
    MiscOperationThread* thread = nullptr;
    // The expected bytes by file id, filled by storeInternal alone. Files added with addInternal
    // or addExternalFile are not in it, and value() gives an empty array for such an id instead of
    // failing, so those tests keep their content in a local variable.
    QMap<id, QByteArray> stored;
    // The next free storage id. A file of 3500 bytes in blocks of 1000 takes four ids, so if it
    // starts at 1 the next file starts at 5. Ids used twice would tie the chains of two files
    // together.
    int nextStorage = 1;

    // A database file of the name whose bytes are stored in blocks of 1000 (or of blockSize).
    id storeInternal(const QString& name, const QByteArray& bytes, qint64 blockSize = block)
    {
        // The id is used up even when adding the file fails. The result 0 can stand for failure
        // because the counter starts at 1.
        const id file = fileCounter++;
        const QList<quint64> blocks = consecutiveBlocks(quint64(nextStorage), bytes.size(), blockSize);
        nextStorage += blocks.size();
        if (!addInternal(base.db(), file, name, bytes, blocks, blockSize))
            return 0;
        // Noted only once the rows are in the database, so that an entry here means that the file
        // was really stored.
        stored[file] = bytes;
        return file;
    }
    // Ids 9001 and 9100 are given by hand in two of the tests, so the counter has to stay below
    // them for as long as rows with those ids exist.
    id fileCounter = 1;
    // Used by the linked-file rows of replaceNeverLandsOnKeptFiles. Several rows use it one after
    // the other, which works because each of them deletes its database rows again at its end.
    static constexpr id linkedId = 9100;

    // The storage id in a file's row is that of its first block. As storeInternal gives out
    // consecutive ids, adding 1 or 2 to the result names the second or third block, which is how
    // the tests choose a block to damage. For a linked file the same column holds the id of its
    // path, so this is for stored files only.
    quint64 firstBlock(id file)
    {
        return base.db()->query(QString("SELECT storage_id FROM files WHERE file_id=%1;").arg(file)).value(0).toULongLong();
    }

    // Runs the event loop while it waits, so signals queued for the test's thread can be delivered
    // meanwhile. When the 20 seconds run out the failure is recorded, but the macro returns from
    // this helper only and the calling test goes on to its next line.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!thread->busy(), 20000); }

    // A job that writes one file into the folder under the name.
    static ExtractionJob jobFor(const QTemporaryDir& folder, id file, const QString& name)
    {
        // The third argument of add, which lets a job replace a file of that name, is left at its
        // default here. Tests that need a replacement build their job themselves.
        ExtractionJob job;
        job.folder = QDir(folder.path());
        job.add(file, name);
        return job;
    }

private slots:
    // Qt Test calls this once before the first test. If a check fails here, none of the tests run,
    // so they can use the database and the thread without testing for them.
    void initTestCase()
    {
        QVERIFY(base.open());
        progress = new FileOperationProgress(nullptr);
        thread = new MiscOperationThread();
    }
    void cleanupTestCase()
    {
        // The reverse of the order in which they were made: the progress object outlives the
        // thread.
        delete thread;
        delete progress;
    }

    void extractionCases_data()
    {
        // db: stored name and size of each database file (its bytes are its own pattern).
        // existing: name=content in the folder beforehand; content "dbN" is a copy of database
        //   file N (1-based), "sameSizeN" other bytes of its size, a number that many bytes.
        // answer: the single question's button (-1 no question expected), or for the dialog
        //   (-1 none expected) "cancel", "ok" (new names) or "replaceAll".
        // expected: the folder afterwards, name=content with "dbN" or "old" (unchanged).
        QTest::addColumn<QStringList>("db");
        QTest::addColumn<QStringList>("existing");
        // No row sets both an answer and a dialog. One clashing file leads to the single question,
        // two or more lead to the dialog, and a clash with an identical file leads to neither.
        QTest::addColumn<int>("singleAnswer");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("no conflict") << QStringList{"a.txt=3500", "empty.dat=0"} << QStringList{} << -1 << ""
                                     << QStringList{"a.txt=db1", "empty.dat=db2"};
        // The name is taken by the same bytes. The content is compared before anyone is asked, so
        // nothing is asked and no "a_1.txt" appears.
        QTest::newRow("identical file skipped") << QStringList{"a.txt=2500"} << QStringList{"a.txt=db1"} << -1 << ""
                                                << QStringList{"a.txt=old"};
        // Equal sizes must not pass for equal files: both have 2500 bytes, and only reading them
        // shows the difference. Button 0 is "Use New Name".
        QTest::newRow("same size, other content: new name")
            << QStringList{"a.txt=2500"} << QStringList{"a.txt=sameSize1"} << 0 << ""
            << QStringList{"a.txt=old", "a_1.txt=db1"};
        QTest::newRow("other size: replace") << QStringList{"a.txt=2500"} << QStringList{"a.txt=10"} << 1 << ""
                                             << QStringList{"a.txt=db1"};
        // Button 2 cancels the clashing file alone; "b.txt", which clashes with nothing, is still
        // written. In the dialog of the next row a cancel ends the whole extraction, so there even
        // "c.txt" stays out.
        QTest::newRow("one conflict cancelled, the others written")
            << QStringList{"a.txt=1500", "b.txt=700"} << QStringList{"a.txt=10"} << 2 << ""
            << QStringList{"a.txt=old", "b.txt=db2"};
        QTest::newRow("several conflicts cancelled: nothing written")
            << QStringList{"a.txt=1500", "b.txt=700", "c.txt=10"} << QStringList{"a.txt=10", "b.txt=11"} << -1
            << "cancel" << QStringList{"a.txt=old", "b.txt=old"};
        // Shows where the number goes. "photo_1.jpg" is taken, so the count moves on to 2;
        // "archive.tar.gz" is numbered before its first dot; ".profile" has nothing before its dot
        // and becomes "_1.profile"; "README" has no suffix and gets the number at its end.
        QTest::newRow("several conflicts, new names")
            << QStringList{"photo.jpg=1200", "archive.tar.gz=900", ".profile=30", "README=40"}
            << QStringList{"photo.jpg=5", "photo_1.jpg=6", "archive.tar.gz=7", ".profile=8", "README=9"} << -1 << "ok"
            << QStringList{"photo.jpg=old",    "photo_1.jpg=old", "photo_2.jpg=db1", "archive.tar.gz=old",
                           "archive_1.tar.gz=db2", ".profile=old", "_1.profile=db3",  "README=old",
                           "README_1=db4"};
        QTest::newRow("several conflicts, replace all")
            << QStringList{"a.txt=1500", "b.txt=2700"} << QStringList{"a.txt=10", "b.txt=sameSize2"} << -1
            << "replaceAll" << QStringList{"a.txt=db1", "b.txt=db2"};
        // The folder is empty, so neither file clashes with anything on disk and nothing is asked.
        // The second one still must not overwrite the first, which the same job has just written,
        // and gets a number.
        QTest::newRow("two job files of one name") << QStringList{"x.txt=1200", "x.txt=800"} << QStringList{} << -1
                                                   << "" << QStringList{"x.txt=db1", "x_1.txt=db2"};
        // Both files clash with the one "x.txt" in the folder, which makes two conflicts and so
        // the dialog. Replacing goes to the first file only; the second gets a number, since it
        // would otherwise replace the output of its own job.
        QTest::newRow("two of one name, the folder's file replaced")
            << QStringList{"x.txt=1200", "x.txt=800"} << QStringList{"x.txt=3"} << -1 << "replaceAll"
            << QStringList{"x.txt=db1", "x_1.txt=db2"};
        // A new name for a name of the file system's longest is shortened to fit.
        const QString longest = QString(251, 'a') + ".txt";
        // 251 letters and ".txt" make 255 bytes. The "_1" needs two more, so two letters go: 249 +
        // 2 + 4 is 255 again.
        QTest::newRow("255-byte name, new name")
            << QStringList{longest + "=2500"} << QStringList{longest + "=10"} << 0 << ""
            << QStringList{longest + "=old", QString(249, 'a') + "_1.txt=db1"};
        const QString wide = "ab" + QString(83, QChar(0x65E5)) + ".txt"; // three bytes a character
        // 2 + 83 * 3 + 4 is 255 bytes. With "_1" added, 83 wide characters would give 257, so one
        // whole character goes and the new name has 254 bytes.
        QTest::newRow("255-byte name of wide characters, new names")
            << QStringList{wide + "=1500", "b.txt=700"} << QStringList{wide + "=10", "b.txt=11"} << -1 << "ok"
            << QStringList{wide + "=old", "ab" + QString(82, QChar(0x65E5)) + "_1.txt=db1", "b.txt=old",
                           "b_1.txt=db2"};
        // A stored name longer than the file system takes (given on another system) is
        // shortened before its suffix, and its conflicts are those of the shortened name.
        const QString tooLong = QString(300, 'a') + ".txt";
        // 2 + 100 * 3 + 4 is 306 bytes. Shortened to 83 wide characters it has exactly 255, which
        // is the name that the first of the following rows expects.
        const QString wideTooLong = "ab" + QString(100, QChar(0x65E5)) + ".txt";
        QTest::newRow("name longer than the file system takes")
            << QStringList{tooLong + "=2500", wideTooLong + "=700"} << QStringList{} << -1 << ""
            << QStringList{longest + "=db1", "ab" + QString(83, QChar(0x65E5)) + ".txt=db2"};
        QTest::newRow("name longer than the file system takes, shortened name there")
            << QStringList{tooLong + "=2500"} << QStringList{longest + "=10"} << 0 << ""
            << QStringList{longest + "=old", QString(249, 'a') + "_1.txt=db1"};
        // The comparison with the file on disk has to use the shortened name too. Looked up under
        // its stored name, the identical copy would not be found.
        QTest::newRow("name longer than the file system takes, identical file there")
            << QStringList{tooLong + "=2500"} << QStringList{longest + "=db1"} << -1 << ""
            << QStringList{longest + "=old"};
        // Only the last part of a stored name counts, with both kinds of slash taken as
        // separators. The first two names would otherwise lead to the folder above the target,
        // which is where the test looks at its end.
        QTest::newRow("stored names with folders") << QStringList{"../evil.txt=300", "@ABS@/abs.txt=400", "sub/\\w.txt=5"}
                                                   << QStringList{} << -1 << ""
                                                   << QStringList{"evil.txt=db1", "abs.txt=db2", "w.txt=db3"};
    }

    void extractionCases()
    {
        QFETCH(QStringList, db);
        QFETCH(QStringList, existing);
        QFETCH(int, singleAnswer);
        QFETCH(QString, dialog);
        QFETCH(QStringList, expected);

        QTemporaryDir root;
        const QString parent = root.filePath("a");
        const QString out = parent + "/out";
        QVERIFY(QDir().mkpath(out));
        idList ids;
        QList<QByteArray> bytes;
        for (int i = 0; i < db.size(); ++i) {
            // The name is everything before the last "=" and the size is what follows it.
            QString name = db.at(i).section('=', 0, -2);
            name.replace("@ABS@", parent);
            // The seed depends on the position in the row, so that files of one row differ in
            // content and a mix-up between them shows. The seeds 999 and 555 used for files in the
            // folder lie apart from these.
            const QByteArray content = patternBytes(db.at(i).section('=', -1).toLongLong(), quint32(i + 7));
            const id file = storeInternal(name, content);
            QVERIFY(file != 0);
            ids << file;
            bytes << content;
        }
        // What was in the folder before the extraction. The word "old" in the expected list is
        // looked up here, so such a file must be unchanged to the byte.
        QMap<QString, QByteArray> before;
        for (const QString& e : existing) {
            const QString name = e.section('=', 0, 0);
            const QString kind = e.section('=', 1);
            QByteArray content;
            // The number after "db" counts from 1: "db2" gives mid(2) = "2" and so index 1. For
            // "sameSize2" the digits start at position 8.
            if (kind.startsWith("db"))
                content = bytes.at(kind.mid(2).toInt() - 1);
            else if (kind.startsWith("sameSize"))
                content = patternBytes(bytes.at(kind.mid(8).toInt() - 1).size(), 999);
            else
                content = patternBytes(kind.toInt(), 555);
            QVERIFY(writeFile(out + "/" + name, content));
            before[name] = content;
        }

        RecordingPrompter prompter;
        if (singleAnswer >= 0)
            prompter.choiceAnswers.enqueue(singleAnswer);
        int dialogsShown = 0;
        // Takes the place of showing the dialog, and the value it returns is read as the dialog's
        // result. For "ok" nothing is clicked, so the choices the dialog starts with, new names,
        // are what is accepted.
        thread->setConflictDialogRunner([&](MultipleFileConflictHandler& d) {
            ++dialogsShown;
            if (dialog == "replaceAll")
                d.checkAll(MultipleFileConflictHandler::Replace);
            return dialog == "cancel" ? int(QDialog::Rejected) : int(QDialog::Accepted);
        });
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        thread->extractFiles(ids, out);
        waitIdle();

        QCOMPARE(errors.count(), 0);
        // Exactly one question or none. An answer left unused, or a second question that falls
        // back on the default answer, would otherwise go unnoticed.
        QCOMPARE(prompter.count(), singleAnswer >= 0 ? 1 : 0);
        QCOMPARE(dialogsShown, dialog.isEmpty() ? 0 : 1);
        QMap<QString, QByteArray> want;
        for (const QString& e : expected) {
            const QString name = e.section('=', 0, 0);
            const QString kind = e.section('=', 1);
            want[name] = kind == "old" ? before.value(name) : bytes.at(kind.mid(2).toInt() - 1);
        }
        const QMap<QString, QByteArray> got = folderContents(out);
        // The lists of names are compared first, so that a file too many fails the test as well as
        // one too few. The bytes are compared after that with only the name in the message, since
        // the contents would make it unreadable.
        QCOMPARE(got.keys(), want.keys());
        for (const QString& name : want.keys())
            QVERIFY2(got.value(name) == want.value(name), qPrintable(name));
        // Nothing was written beside the folder.
        QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"out"});
    }

    void singleQuestionWording()
    {
        QTemporaryDir root;
        const QByteArray content = patternBytes(100, 1);
        const id file = storeInternal("q.txt", content);
        QVERIFY(writeFile(root.filePath("q.txt"), "other"));
        RecordingPrompter prompter;
        // "Cancel", so that the test is about the wording alone and the folder stays as it is.
        prompter.choiceAnswers.enqueue(2);
        thread->extractFiles({file}, root.path());
        waitIdle();
        QCOMPARE(prompter.count(), 1);
        const auto shown = prompter.all().first();
        QCOMPARE(shown.title, QString("File Extraction"));
        QCOMPARE(shown.buttons, (QStringList{"Use New Name", "Replace", "Cancel"}));
        QCOMPARE(shown.text, QString("There is a different file already in the folder %1 with the same name as file "
                                     "'q.txt'. Do you want to replace it or create a new file named 'q_1.txt'?")
                                 .arg(QDir(root.path()).absolutePath()));
        // The one queued answer was used up by the question above. With nothing queued the box is
        // answered with its default, which is 0, the new name.
        QCOMPARE(MiscOperationThread::askUserIfUserNewName("/f", "n", "m", 3), 0);
    }

    // The question about a taken name is written once: the extraction and the rename in
    // place show the same box for the same kind, with or without a file that must stay,
    // and take the same answer.
    void oneQuestionForATakenName_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("button");
        // Three kinds, with and without a reason to keep the file, and three buttons make 18 rows.
        // All three indexes are also tried where the box has only two buttons, because both
        // callers must treat the same click alike.
        for (int kind : {0, int(FileNaming::ExtractKind), int(FileNaming::RenameKind)})
            for (const char* kept : {"", "this database links it as the file \"x.txt\""})
                for (int button : {0, 1, 2})
                    QTest::newRow(qPrintable(QString("kind %1, %2, button %3")
                                                 .arg(kind)
                                                 .arg(*kept ? "kept" : "free")
                                                 .arg(button)))
                        << kind << QString(kept) << button;
    }
    void oneQuestionForATakenName()
    {
        QFETCH(int, kind);
        QFETCH(QString, kept);
        QFETCH(int, button);
        RecordingPrompter prompter;
        prompter.choiceAnswers.enqueue(button);
        const int fromFiles = FileNaming::askUserIfUserNewName("/f", "n.txt", "n_1.txt", kind, kept);
        // Each question takes one answer from the queue. Without this second entry the other
        // caller would get the default, and the two results would differ for buttons 1 and 2.
        prompter.choiceAnswers.enqueue(button);
        const int fromOperations = MiscOperationThread::askUserIfUserNewName("/f", "n.txt", "n_1.txt", kind, kept);
        QCOMPARE(prompter.count(), 2);
        const auto first = prompter.all().at(0);
        const auto second = prompter.all().at(1);
        QCOMPARE(second.title, first.title);
        QCOMPARE(second.text, first.text);
        QCOMPARE(second.buttons, first.buttons);
        QCOMPARE(int(second.icon), int(first.icon));
        // Only the agreement of the two callers is checked, not the value that a button leads to.
        QCOMPARE(fromOperations, fromFiles);
        QCOMPARE(first.title, QString("File Extraction"));
        QVERIFY(first.text.contains(kind == FileNaming::RenameKind ? "rename the file to n_1.txt"
                                                                    : "create a new file named 'n_1.txt'"));
        // contains() is true for an empty string, so the second condition is needed: with nothing
        // to keep both sides are false, and with a reason given the text has to show it.
        QCOMPARE(first.text.contains(kept) && !kept.isEmpty(), !kept.isEmpty());
        // A file that must stay takes the "Replace" button away, so "Cancel" moves from index 2 to
        // index 1.
        QCOMPARE(first.buttons, kept.isEmpty() ? QStringList({"Use New Name", "Replace", "Cancel"})
                                               : QStringList({"Use New Name", "Cancel"}));
    }

    void conflictDialogRows()
    {
        QTemporaryDir root;
        const id a = storeInternal("photo.jpg", patternBytes(10, 2));
        const id b = storeInternal("<i>x.txt", patternBytes(10, 3));
        const id c = storeInternal("R&D.txt", patternBytes(10, 4));
        QVERIFY(writeFile(root.filePath("R&D.txt"), "1"));
        QVERIFY(writeFile(root.filePath("photo.jpg"), "1"));
        QVERIFY(writeFile(root.filePath("photo_1.jpg"), "1"));
        // The dialog is built but never shown; its widgets and choices can be read all the same.
        // The second file has no clash in the folder and still gets a row, because the dialog
        // lists the files it is given without checking again.
        MultipleFileConflictHandler dialog(nullptr, {a, b, c}, QDir(root.path()), base.db());
        // Names are shown as they are: no markup, no shortcut marks.
        QStringList labels;
        for (QLabel* l : dialog.findChildren<QLabel*>())
            labels << l->text();
        QVERIFY(labels.contains("<i>x.txt:"));
        // By its default a label guesses the format, and a name that starts with "<i>" would be
        // taken for markup and shown without it.
        QCOMPARE(dialog.findChildren<QLabel*>().first()->textFormat(), Qt::PlainText);
        QStringList buttons;
        for (QRadioButton* r : dialog.findChildren<QRadioButton*>())
            buttons << r->text();
        // In a button's text a single "&" marks the shortcut letter and is not shown. It has to be
        // doubled to appear once.
        QVERIFY(buttons.contains("'R&&D_1.txt'"));
        QVERIFY(dialog.explanationText().contains(QString("folder '%1'").arg(QDir(root.path()).dirName())));
        // Both "photo.jpg" and "photo_1.jpg" are in the folder, so 2 is the first free number.
        QCOMPARE(dialog.offeredName(0), QString("photo_2.jpg"));
        // Each pair is a file id and a choice, 2 for a new name and 1 for replacing. A new name is
        // what is set before anyone clicks.
        QCOMPARE(dialog.choices(), (QList<QPair<id, int>>{{a, 2}, {b, 2}, {c, 2}}));
        dialog.checkAll(MultipleFileConflictHandler::Replace);
        dialog.checkAll(MultipleFileConflictHandler::UseNewName);
        QCOMPARE(dialog.choices(), (QList<QPair<id, int>>{{a, 2}, {b, 2}, {c, 2}}));
        // The first argument is the row, counted from 0, not the file's id: row 1 is the second
        // file, and only its choice changes.
        dialog.setChoice(1, MultipleFileConflictHandler::Replace);
        QCOMPARE(dialog.choices(), (QList<QPair<id, int>>{{a, 2}, {b, 1}, {c, 2}}));
    }

    // A chain that breaks after two blocks: the job fails, the error is told once, the file
    // chosen for replacement stays as it was and no partial file is left.
    void failedReplaceKeepsOldFile()
    {
        QTemporaryDir root;
        const QByteArray content = patternBytes(2500, 4);
        const id file = storeInternal("r.txt", content);
        const quint64 first = firstBlock(file);
        // 2500 bytes take three blocks, and this removes the data of the third. The first two can
        // still be read, so the failure comes after part of the output has been produced, when an
        // old file written over directly would already be lost.
        QVERIFY(run(base.db(), QString("DELETE FROM storage WHERE storage_id=%1;").arg(first + 2)));
        QVERIFY(writeFile(root.filePath("r.txt"), "precious"));
        RecordingPrompter prompter;
        prompter.choiceAnswers.enqueue(1); // Replace
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        thread->extractFiles({file}, root.path());
        waitIdle();
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), QString("Error extracting file"));
        // One comparison for two promises: the old content is still there, and there is no other
        // file beside it.
        QCOMPARE(folderContents(root.path()), (QMap<QString, QByteArray>{{"r.txt", "precious"}}));
    }

    // Chains that loop, that run past the size or that end early are errors, never a short
    // or long file.
    void brokenChains_data()
    {
        QTest::addColumn<QString>("damage");
        // %1 is the first block and %2 the third and last. The last one then leads back to the
        // first, and reading on without a count would never end.
        QTest::newRow("loop") << "UPDATE storage_info SET continue_id=%1 WHERE storage_id=%2;";
        // The first block becomes the last, so 1000 of the 3000 bytes are reached. The term "0*%2"
        // adds nothing; it is there because every row is filled with two numbers.
        QTest::newRow("ends early") << "UPDATE storage_info SET continue_id=0 WHERE storage_id=%1 + 0*%2;";
        // The condition holds for every row of the table, so the recorded sizes of all files
        // stored so far grow by one, not just this file's. The next row takes the one off again,
        // and its own file ends up one byte too small.
        QTest::newRow("size larger than the blocks") << "UPDATE files SET file_size=file_size+1 WHERE %1=%1 AND %2=%2;";
        QTest::newRow("size smaller than the blocks") << "UPDATE files SET file_size=file_size-1 WHERE %1=%1 AND %2=%2;";
    }
    void brokenChains()
    {
        QFETCH(QString, damage);
        const id file = storeInternal("c.bin", patternBytes(3000, 5));
        const quint64 first = firstBlock(file);
        QVERIFY(run(base.db(), damage.arg(first).arg(first + 2)));
        QTemporaryDir root;
        std::atomic_bool stop{false};
        FileExtractor extractor(base.db(), &stop);
        const ExtractionJob job = jobFor(root, file, "c.bin");
        QVERIFY(!extractor.extract(job));
        QVERIFY(!extractor.lastError().isEmpty());
        QVERIFY(folderContents(root.path()).isEmpty());
        // The way to a temporary file reports the same damage, with an empty path in place of a
        // false result.
        QVERIFY(extractor.extractToTemporaryFile(file).isEmpty());
    }

    // A job reads inside a transaction of its own, which ends however the job ends; inside a
    // transaction of the caller, a job neither commits nor ends it.
    void jobTransaction_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("written") << "written";
        QTest::newRow("broken chain") << "broken";
        QTest::newRow("stopped before") << "stopped";
        QTest::newRow("inside the caller's transaction") << "caller";
    }
    void jobTransaction()
    {
        QFETCH(QString, ending);
        const id file = storeInternal("j.bin", patternBytes(2500, 11));
        const quint64 first = firstBlock(file);
        // The chain ends after the first block, with 1000 of the 2500 bytes.
        if (ending == "broken")
            QVERIFY(run(base.db(), QString("UPDATE storage_info SET continue_id=0 WHERE storage_id=%1;").arg(first)));
        if (ending == "caller") {
            // SQLite has no transaction within a transaction, so the job has to notice this one
            // and read inside it. The inserted tag is the witness: had the job committed, the
            // rollback further down could not take it back.
            QVERIFY(base.db()->beginTransaction());
            QVERIFY(run(base.db(), "INSERT INTO tags (tag_id, tag_name, tag_description, creation_date) "
                                   "VALUES (990, 'held', '', 0);"));
        }
        QTemporaryDir root;
        // For "stopped" the flag is set before the job starts, so not even the first file is
        // tried.
        std::atomic_bool stop{ending == "stopped"};
        FileExtractor extractor(base.db(), &stop);
        ExtractionJob job;
        job.folder = QDir(root.path());
        job.add(file, "j.bin");
        // A stop is not a failure: extract returns true although nothing was written. Of the four
        // endings only the broken chain gives false.
        QCOMPARE(extractor.extract(job), ending != "broken");
        const QMap<QString, QByteArray> expected =
            ending == "written" || ending == "caller" ? QMap<QString, QByteArray>{{"j.bin", stored.value(file)}}
                                                      : QMap<QString, QByteArray>{};
        QCOMPARE(folderContents(root.path()), expected);
        if (ending == "caller") {
            // Still the caller's: its rollback takes back its row.
            QVERIFY(base.db()->rollback());
            QCOMPARE(base.db()->query("SELECT count(*) FROM tags WHERE tag_id=990;").value(0).toInt(), 0);
        }
        // No transaction is left open on the thread's connection.
        QVERIFY(base.db()->beginTransaction());
        // Beginning a transaction fails in SQLite while another one is open, so the success of the
        // line above is the proof. This rollback leaves the connection free for the tests that
        // follow.
        QVERIFY(base.db()->rollback());
    }

    void stopBetweenFilesKeepsTheRest()
    {
        QTemporaryDir root;
        const id a = storeInternal("s1.txt", patternBytes(100, 6));
        const id b = storeInternal("s2.txt", patternBytes(100, 7));
        // This file may be replaced, as the job says so below. It can survive only because the
        // stop comes before its turn.
        QVERIFY(writeFile(root.filePath("s2.txt"), "keep me"));
        std::atomic_bool stop{false};
        FileExtractor extractor(base.db(), &stop);
        // Connected without a receiver object, the lambda runs directly inside extract() while the
        // job is at work, so the flag is seen before the next file begins. With a queued signal it
        // would be set only after the job had ended.
        connect(&extractor, &FileExtractor::progress, [&](float) { stop = true; });
        ExtractionJob job;
        job.folder = QDir(root.path());
        job.add(a, "s1.txt");
        job.add(b, "s2.txt", true);
        // The file under way when the flag is set is finished whole, and the job that was cut
        // short still counts as a success.
        QVERIFY(extractor.extract(job));
        QCOMPARE(folderContents(root.path()),
                 (QMap<QString, QByteArray>{{"s1.txt", stored.value(a)}, {"s2.txt", "keep me"}}));
    }

    void externalFileCopied()
    {
        QTemporaryDir root;
        // One full chunk and 17 bytes more, so the copy needs a second, short pass. A copy that
        // handled only one chunk, or wrote the last one at full size, would differ from the
        // source.
        const QByteArray content = patternBytes(FileExtractor::copyChunk + 17, 8);
        QVERIFY(addExternalFile(base.db(), 9001, root.filePath("src/link.bin"), content));
        QVERIFY(QDir().mkpath(root.filePath("out")));
        // A second, empty target, so that the failing extraction at the end meets no file of the
        // same name and asks nothing.
        QVERIFY(QDir().mkpath(root.filePath("out2")));
        QVERIFY(writeFile(root.filePath("out/link.bin"), "x"));
        RecordingPrompter prompter;
        thread->extractFiles({9001}, root.filePath("out"));
        waitIdle(); // one conflict, answered with the default: a new name
        QCOMPARE(readFile(root.filePath("out/link_1.bin")), content);
        QCOMPARE(readFile(root.filePath("out/link.bin")), QByteArray("x"));
        // A link whose file is gone fails and says so.
        QVERIFY(QFile::remove(root.filePath("src/link.bin")));
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        thread->extractFiles({9001}, root.filePath("out2"));
        waitIdle();
        QTRY_COMPARE(errors.count(), 1);
    }

    // A file that cannot be written is named with the system's reason; the job goes on with
    // the others and one message at the end lists what was not extracted.
    void failingFileDoesNotEndTheJob_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // The expected reason is part of the message's text. It is taken from the system, because
        // the wording depends on the platform and the language.
        QTest::newRow("path too long for the file system") << "long path" << qt_error_string(ENAMETOOLONG);
        QTest::newRow("linked file gone") << "gone" << "not at its recorded place";
        QTest::newRow("linked path is a folder") << "folder" << "cannot be read";
        // An empty reason is contained in any text, so for this row only the file's name in the
        // message is checked.
        QTest::newRow("broken chain") << "broken" << "";
    }
    void failingFileDoesNotEndTheJob()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir root;
        QString out = root.filePath("out");
        // A folder so deep that a short name still fits in a path and a long one does not.
        if (kind == "long path") {
            // Each turn adds a slash and at most 250 letters, because a single folder name may not
            // pass 255 bytes. The loop ends at 4040 or 4041 characters. On Linux a path has room
            // for 4096 bytes with its end mark: "first.txt" fits with about 4050, a name of 200
            // letters would need over 4240.
            while (out.size() < 4040)
                out += "/" + QString(qMin(250, 4040 - out.size()), 'd');
        }
        QVERIFY(QDir().mkpath(out));
        const id first = storeInternal("first.txt", patternBytes(2500, 21));
        id bad = 0;
        QString badName;
        if (kind == "long path") {
            // 200 bytes are fine for a name by itself, so shortening it to the longest allowed
            // name does not help. Only the whole path is too long.
            badName = QString(200, 'n');
            bad = storeInternal(badName, patternBytes(300, 22));
        } else if (kind == "broken") {
            badName = "broken.bin";
            bad = storeInternal(badName, patternBytes(3000, 23));
            // Takes the data of the second of three blocks, so the chain breaks in the middle of
            // the file.
            QVERIFY(run(base.db(), QString("DELETE FROM storage WHERE storage_id=%1;").arg(firstBlock(bad) + 1)));
        } else {
            badName = "linked.bin";
            bad = fileCounter++;
            QVERIFY(addExternalFile(base.db(), bad, root.filePath("src/linked.bin"), "linked bytes"));
            QVERIFY(QFile::remove(root.filePath("src/linked.bin")));
            // A folder now stands where the linked file was: the path exists, but there is nothing
            // to read as a file.
            if (kind == "folder")
                QVERIFY(QDir().mkpath(root.filePath("src/linked.bin")));
            // A linked file is also looked for by its relative path. Pointing that nowhere leaves
            // the absolute path as the only recorded place, so each row meets just the condition
            // it is named after.
            QVERIFY(run(base.db(), QString("UPDATE file_paths SET rel_path='nowhere/linked.bin' WHERE path_id="
                                           "(SELECT storage_id FROM files WHERE file_id=%1);")
                                       .arg(bad)));
        }
        // Stored and listed after the bad file. That it is written shows that the job went on
        // after the failure; the file before the bad one could not show this.
        const id last = storeInternal("last.txt", patternBytes(1700, 24));

        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        thread->extractFiles({first, bad, last}, out);
        waitIdle();
        QTRY_COMPARE(errors.count(), 1);
        const QString text = errors.first().at(1).toString();
        QVERIFY2(text.contains(badName + ": ") && text.contains(reason), qPrintable(text));
        QVERIFY2(!text.contains("memory"), qPrintable(text));
        // The list in the message names only what failed. The two good files appear in it as a
        // count, not by name.
        QVERIFY2(!text.contains("first.txt") && !text.contains("last.txt"), qPrintable(text));
        // The message also says what was done.
        QVERIFY2(text.endsWith("\n\n2 file(s) extracted into " + QDir::toNativeSeparators(out) + "."), qPrintable(text));
        QCOMPARE(folderContents(out), (QMap<QString, QByteArray>{{"first.txt", stored.value(first)},
                                                                 {"last.txt", stored.value(last)}}));
    }

    // Every extraction ends with a word on what it did: the files written, those left as they
    // were because identical copies are in the folder, and those skipped as chosen.
    void everyExtractionSaysWhatItDid_data()
    {
        // existing: "same" (a copy of the database file) or "other" (other bytes) beside
        // a.txt and b.txt, "" none; answer: the one conflict question's button (-1 none).
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("summary");
        // A line whose count would be 0 is left out. The line about extracted files is the
        // exception and appears even when nothing was written, as the next rows show.
        QTest::newRow("all written") << QStringList{"", ""} << -1 << QStringList{"2 file(s) extracted into %1."};
        QTest::newRow("identical copies there")
            << QStringList{"same", "same"} << -1
            << QStringList{"0 file(s) extracted into %1.",
                           "2 file(s) left as they were: identical copies are in the folder already."};
        // "Cancel" in the single question is counted as skipped by choice, apart from the
        // identical copy, about which nobody was asked.
        QTest::newRow("one identical, one skipped")
            << QStringList{"same", "other"} << 2
            << QStringList{"0 file(s) extracted into %1.",
                           "1 file(s) left as they were: identical copies are in the folder already.",
                           "1 file(s) skipped, as chosen."};
    }
    void everyExtractionSaysWhatItDid()
    {
        QFETCH(QStringList, existing);
        QFETCH(int, answer);
        QFETCH(QStringList, summary);
        QTemporaryDir out;
        const QStringList names{"a.txt", "b.txt"};
        idList ids;
        for (int i = 0; i < names.size(); ++i) {
            // Different lengths and seeds keep the two files apart in size and in content.
            const QByteArray bytes = patternBytes(1500 + i, quint32(40 + i));
            ids << storeInternal(names.at(i), bytes);
            if (existing.at(i) == "same")
                QVERIFY(writeFile(out.filePath(names.at(i)), bytes));
            else if (existing.at(i) == "other")
                QVERIFY(writeFile(out.filePath(names.at(i)), "other bytes"));
        }
        RecordingPrompter prompter;
        if (answer >= 0)
            prompter.choiceAnswers.enqueue(answer);
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        QueuedSignalSpy ended(thread, &MiscOperationThread::extractionEnded);
        thread->extractFiles(ids, out.path());
        waitIdle();
        QCOMPARE(errors.count(), 0);
        QCOMPARE(prompter.count(), answer >= 0 ? 1 : 0);
        // The closing word comes once for the whole job, not once for each file.
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.first().at(0).toString(), QString("Extraction finished"));
        // The lines are joined first and the folder filled in afterwards, so that one arg() call
        // serves whichever line holds the placeholder. The path is expected in the form native to
        // the system.
        QCOMPARE(ended.first().at(1).toString(), summary.join('\n').arg(QDir::toNativeSeparators(out.path())));
    }

    // The preparation of an extraction runs on the window's thread: it reads the names and
    // sizes of the files a batch per statement, never a statement per file, and each file
    // asked for twice is written once.
    void preparationReadsNamesInBatches_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("askedTwice");
        QTest::newRow("one file") << 1 << false;
        // Two full batches and one file over, the smallest number that needs a third statement.
        // Reading that forgot the last, incomplete batch would lose exactly that file.
        QTest::newRow("three batches") << 2 * MiscOperationThread::nameBatch + 1 << false;
        QTest::newRow("three batches, each asked twice") << 2 * MiscOperationThread::nameBatch + 1 << true;
    }
    void preparationReadsNamesInBatches()
    {
        QFETCH(int, files);
        QFETCH(bool, askedTwice);
        QTemporaryDir out;
        idList ids;
        for (int i = 0; i < files; ++i) {
            const id file = storeInternal(QString("batch %1.txt").arg(i), QByteArray("batch file ") + QByteArray::number(i));
            QVERIFY(file != 0);
            ids << file;
        }
        // One name is taken already by the same bytes: that file is left as it is.
        QVERIFY(writeFile(out.filePath("batch 0.txt"), stored.value(ids.first())));
        // The whole list follows once more, so the two requests for a file lie far apart and
        // mostly in different batches. Looking only at neighbours would not find them.
        idList asked = ids;
        if (askedTwice)
            asked << ids;
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        // The counter belongs to the calling thread. Read again as soon as extractFiles returns,
        // it covers the preparation only; the statements of the thread that writes the files are
        // not in it.
        const quint64 before = Database::statementsRunInThisThread();
        thread->extractFiles(asked, out.path());
        const quint64 statements = Database::statementsRunInThisThread() - before;
        // Division rounded up: with a batch of n files, 2n + 1 files give (3n) / n = 3, and a
        // single file gives n / n = 1.
        const quint64 batches = quint64((files + MiscOperationThread::nameBatch - 1) / MiscOperationThread::nameBatch);
        // The three statements on top are a fixed allowance that does not grow with the number of
        // files. One statement per file would pass it by far in the rows of three batches.
        QVERIFY2(statements <= batches + 3, qPrintable(QString("%1 statements for %2 files").arg(statements).arg(files)));
        waitIdle();
        QCOMPARE(errors.count(), 0);
        const QMap<QString, QByteArray> got = folderContents(out.path());
        // With each file asked for twice, a second copy would appear under a numbered name and the
        // count would be too high.
        QCOMPARE(got.size(), files);
        for (int i = 0; i < files; ++i)
            QCOMPARE(got.value(QString("batch %1.txt").arg(i)), stored.value(ids.at(i)));
    }

    // A file that another connection deleted after the view showed it is named as it was
    // shown, not as a file without a name.
    void aFileDeletedMeanwhileIsNamedAsShown()
    {
        QTemporaryDir out;
        const id kept = storeInternal("kept.txt", patternBytes(1200, 51));
        const id gone = storeInternal("gone.txt", patternBytes(1300, 52));
        {
            // A connection of its own stands for the other user. The block around it matters: the
            // connection object and its query must be gone before removeDatabase, which otherwise
            // finds the connection still in use.
            QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other user");
            other.setDatabaseName(base.path);
            // If the shared connection holds a lock at this moment, the deletion waits up to ten
            // seconds for it instead of failing at once.
            other.setConnectOptions("QSQLITE_BUSY_TIMEOUT=10000");
            QVERIFY(other.open());
            QSqlQuery remove(other);
            QVERIFY(remove.exec(QString("DELETE FROM files WHERE file_id=%1;").arg(gone)));
            remove.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase("other user");
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        // The names go with the ids by position. For the deleted file this list is the only source
        // of a name, as its row is gone when the extraction looks for it.
        thread->extractShownFiles({kept, gone}, {"kept.txt", "gone.txt"}, out.path());
        waitIdle();
        QCOMPARE(errors.count(), 1);
        const QString text = errors.first().at(1).toString();
        QVERIFY2(text.contains("1 file(s) could not be extracted:\ngone.txt: the file is no longer in the database"),
                 qPrintable(text));
        QCOMPARE(folderContents(out.path()), (QMap<QString, QByteArray>{{"kept.txt", stored.value(kept)}}));
    }

    // A folder that goes while a job runs ends it, said as such; the files not tried are
    // named, and none is left half written.
    void vanishedFolderEndsTheJob()
    {
        QTemporaryDir root;
        const QString out = root.filePath("going");
        QVERIFY(QDir().mkpath(out));
        const id a = storeInternal("a.txt", patternBytes(1200, 31));
        const id b = storeInternal("b.txt", patternBytes(1300, 32));
        const id c = storeInternal("c.txt", patternBytes(1400, 33));
        std::atomic_bool stop{false};
        FileExtractor extractor(base.db(), &stop);
        // Runs directly inside extract() at a progress report, once the first file is in place,
        // and takes the folder away together with that file.
        connect(&extractor, &FileExtractor::progress, [&](float) { QDir(out).removeRecursively(); });
        ExtractionJob job;
        job.folder = QDir(out);
        job.add(a, "a.txt");
        job.add(b, "b.txt");
        job.add(c, "c.txt");
        QVERIFY(!extractor.extract(job));
        QVERIFY2(extractor.jobEndReason().contains("no longer there"), qPrintable(extractor.jobEndReason()));
        QStringList notWritten;
        for (const ExtractionFailure& f : extractor.failures())
            notWritten << f.name;
        // The second file is the one that meets the loss and the third is not tried, yet both are
        // listed. The first counts as written, although it went with the folder.
        QCOMPARE(notWritten, (QStringList{"b.txt", "c.txt"}));
        // The job must not make the folder again in order to go on.
        QVERIFY(!QFileInfo::exists(out));
    }

    // A full disk ends the job, said as such: the files after the one that met it are not
    // tried, and nothing partial is left. The disk is a small file system of its own, mounted
    // for the helper alone where the system allows it.
    void fullDiskEndsTheJob()
    {
        QTemporaryDir root;
        // A database of its own, closed before the helper starts because the block below ends, so
        // that the helper process has it to itself.
        const QString path = root.filePath("full.tov");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        {
            Database db(DBSpecifier(path), true);
            QVERIFY(db.isOpen());
            // The three files are given starting ids that keep their blocks apart: 40000 bytes in
            // blocks of 4096 take 1 to 10, 400000 bytes take 100 to 197, and the last file starts
            // at 1000.
            QVERIFY(addInternal(&db, 1, "a.txt", patternBytes(40000, 61), consecutiveBlocks(1, 40000, 4096), 4096));
            QVERIFY(addInternal(&db, 2, "big.bin", patternBytes(400000, 62), consecutiveBlocks(100, 400000, 4096),
                                4096));
            // Small enough to fit on the disk even after the big file has failed. Its absence from
            // the result therefore shows that the job ended, not that there was no room for it.
            QVERIFY(addInternal(&db, 3, "c.txt", patternBytes(1000, 63), consecutiveBlocks(1000, 1000, 4096), 4096));
        }
        const QString folder = root.filePath("disk");
        QVERIFY(QDir().mkpath(folder));
        QProcess probe;
        // Tries the bare permission first, with a command that does nothing. On a system that does
        // not allow a mount namespace the test is skipped and not failed.
        probe.start("unshare", {"-m", "true"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            QSKIP("no mount namespace can be had here");
        QProcess p;
        // In the script "$1" is the folder, "$2" the helper and "$3" the database; the "sh" after
        // the script only fills "$0". Exit code 77 is kept for a mount that was refused, and exec
        // puts the helper in the shell's place, so any other code is the helper's own.
        p.start("unshare", {"-m", "sh", "-c",
                            "mount -t tmpfs -o size=200k none \"$1\" || exit 77; exec \"$2\" \"$3\" \"$1\" 0", "sh",
                            folder, QCoreApplication::applicationDirPath() + "/helper_killextract", path});
        QVERIFY(p.waitForFinished(60000));
        if (p.exitCode() == 77)
            QSKIP("no small file system can be mounted here");
        QCOMPARE(p.exitCode(), 0);
        QMap<QString, QString> said;
        // The helper prints one fact a line, a key and then its text. Its word is needed for the
        // folder's content as well, because the mount exists only in its own namespace and this
        // process sees an empty folder.
        for (const QString& line : QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n'))
            said.insert(line.section(' ', 0, 0), line.section(' ', 1));
        QCOMPARE(said.value("result"), QString("0"));
        QVERIFY2(said.value("ended").contains(qt_error_string(ENOSPC)), qPrintable(said.value("ended")));
        QCOMPARE(said.value("failed"), QString("big.bin|c.txt"));
        QCOMPARE(said.value("files"), QString("a.txt"));
    }

    // Temporary files of extractions that no running program holds are removed by the next
    // extraction into their folder; one that is held, and files of other names, stay.
    void staleTemporariesAreRemoved()
    {
        QTemporaryDir root;
        const QString stale = root.filePath(".tovik-extract-stale1.part");
        const QString held = root.filePath(".tovik-extract-held1.part");
        // Begins like a temporary file but does not end in ".part". Both ends of the name have to
        // match before a file is taken for a left-over.
        const QString other = root.filePath(".tovik-extract-mine.txt");
        QVERIFY(FileExtractor::isTemporaryName(QFileInfo(stale).fileName()));
        QVERIFY(!FileExtractor::isTemporaryName(QFileInfo(other).fileName()));
        for (const QString& path : {stale, held, other})
            QVERIFY(writeFile(path, "partial"));
        QFile holder(held);
        QVERIFY(holder.open(QIODevice::ReadWrite));
        // A lock of this kind belongs to the opened file, not to the process. The sweep opens the
        // file anew and is refused although it runs in the same program, so the test can play the
        // other running program itself.
        QCOMPARE(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);
        const id file = storeInternal("whole.txt", patternBytes(900, 41));
        std::atomic_bool stop{false};
        FileExtractor extractor(base.db(), &stop);
        // The sweep is not called here; extracting into the folder has to do it along the way.
        QVERIFY(extractor.extract(jobFor(root, file, "whole.txt")));
        QVERIFY(!QFileInfo::exists(stale));
        QVERIFY(QFileInfo::exists(held));
        QVERIFY(QFileInfo::exists(other));
        QCOMPARE(readFile(root.filePath("whole.txt")), stored.value(file));
        // Closing the file gives up the lock, and nothing protects it any longer.
        holder.close();
        // The result counts the files removed: only the one held before is left to take, since the
        // stale one is gone and the third has another kind of name.
        QCOMPARE(FileExtractor::removeStaleTemporaries(QDir(root.path())), 1);
        QVERIFY(!QFileInfo::exists(held));
    }

    // Extraction from a read-only database writes nothing to it: linked files found elsewhere
    // than recorded are read where they are, and the stored paths stay as they were.
    // A database of this program open on a file named like a left-over temporary is neither
    // opened by the sweep nor removed.
    void staleTemporaryThatIsAnOpenDatabaseStays()
    {
        QTemporaryDir root;
        const QString path = root.filePath(".tovik-extract-open1.part");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        Database other(DBSpecifier(path), true, nullptr);
        QVERIFY(other.isOpen());
        // Leaving it unopened matters as much as not deleting it. SQLite on Unix uses locks that
        // the system drops as soon as the process closes any handle on the file, so a mere look
        // would take them from the open connection.
        QCOMPARE(FileExtractor::removeStaleTemporaries(QDir(root.path())), 0);
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(other.query("SELECT COUNT(*) FROM files;").isValid());
        other.close();
        // The same file under the same name goes once the database is closed, so it was the open
        // connection that kept it and not its content.
        QCOMPARE(FileExtractor::removeStaleTemporaries(QDir(root.path())), 1);
    }

    void readOnlyDatabaseIsNotWritten_data()
    {
        QTest::addColumn<bool>("absoluteStale");
        QTest::newRow("relative path stale") << false;
        QTest::newRow("absolute path stale") << true;
    }
    void readOnlyDatabaseIsNotWritten()
    {
        QFETCH(bool, absoluteStale);
        Database* db = base.db();
        const QString folder = base.folder(absoluteStale ? "ro-abs" : "ro-rel");
        const QByteArray content = patternBytes(5000, absoluteStale ? 51 : 52);
        const id file = fileCounter++;
        QVERIFY(writeFile(folder + "/linked.bin", content));
        // Relative paths of linked files count from the folder of the database, so that folder is
        // the starting point here.
        const QString relative = QDir(QFileInfo(base.path).absolutePath()).relativeFilePath(folder + "/linked.bin");
        // One of the two recorded paths is right and the other leads nowhere. The file can be
        // found only by the path that the row leaves intact, which is the situation in which a
        // writable database could have its record corrected.
        QVERIFY(addExternal(db, file, absoluteStale ? "/nonexistent-tovik/linked.bin" : folder + "/linked.bin",
                            absoluteStale ? relative : "stale/linked.bin", content.size(), 0));
        // Both stored paths in one string, so a single comparison at the end notices a change to
        // either.
        const QString pathsBefore = QString("SELECT path || '|' || rel_path FROM file_paths WHERE path_id="
                                            "(SELECT storage_id FROM files WHERE file_id=%1);")
                                        .arg(file);
        const QString storedPaths = db->query(pathsBefore).value(0).toString();
        // One copy of it is in the target folder already (identical: skipped without a
        // question), the other target is new.
        QTemporaryDir same, fresh;
        QVERIFY(writeFile(same.filePath("linked.bin"), content));
        RecordingPrompter prompter;
        QueuedSignalSpy errors(thread, &FileOperationThread::error);
        // The flag is set on the shared database while the thread is idle, and it is taken back
        // only after the second wait, so both extractions run under it from beginning to end.
        db->readOnly = true;
        thread->extractFiles({file}, same.path());
        waitIdle();
        thread->extractFiles({file}, fresh.path());
        waitIdle();
        // Set back before the checks. A check that fails leaves the function at once, and the
        // tests that follow would otherwise find the database read-only.
        db->readOnly = false;
        QCOMPARE(prompter.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(folderContents(same.path()), (QMap<QString, QByteArray>{{"linked.bin", content}}));
        QCOMPARE(folderContents(fresh.path()), (QMap<QString, QByteArray>{{"linked.bin", content}}));
        QCOMPARE(db->query(pathsBefore).value(0).toString(), storedPaths);
    }

    void temporaryCopiesAreRemovedWithTheExtractor()
    {
        QString path1, path2;
        {
            std::atomic_bool stop{false};
            FileExtractor extractor(base.db(), &stop);
            const id file = storeInternal("../t.txt", patternBytes(1500, 9));
            path1 = extractor.extractToTemporaryFile(file);
            // The same file again while the first copy still exists. The copy needs another name
            // in the same folder, hence "t_" in front of it.
            path2 = extractor.extractToTemporaryFile(file);
            QCOMPARE(readFile(path1), stored.value(file));
            QCOMPARE(QFileInfo(path1).fileName(), QString("t.txt"));
            QCOMPARE(QFileInfo(path2).fileName(), QString("t_t.txt"));
            // A name longer than the file system takes is shortened before its suffix.
            const id longer = storeInternal(QString(300, 'l') + ".txt", patternBytes(700, 10));
            const QString path3 = extractor.extractToTemporaryFile(longer);
            QCOMPARE(readFile(path3), stored.value(longer));
            QCOMPARE(QFileInfo(path3).fileName(), QString(251, 'l') + ".txt");
            // A name that stays the same when "t_" is put before it and it is shortened again
            // gets a number instead, the second time.
            const QString fixedPoint = QString("t_").repeated(125) + "t.txt";
            // The name has 125 * 2 + 5 = 255 bytes. With "t_" in front it has 257, and cutting two
            // characters before ".txt" gives back the very same name, so putting "t_" in front
            // could never reach a free one.
            const id same = storeInternal(fixedPoint, patternBytes(500, 11));
            const QString path4 = extractor.extractToTemporaryFile(same);
            const QString path5 = extractor.extractToTemporaryFile(same);
            QCOMPARE(QFileInfo(path4).fileName(), fixedPoint);
            QVERIFY(!path5.isEmpty() && path5 != path4);
            QCOMPARE(readFile(path5), stored.value(same));
            QCOMPARE(QFileInfo(path1).absolutePath(), QFileInfo(path2).absolutePath());
            QVERIFY(QFileInfo(QFileInfo(path1).absolutePath()).permissions() & QFile::ReadOwner);
        }
        // The extractor went out of scope with the block above, and its copies went with it. The
        // paths are declared outside so that they can still be checked here.
        QVERIFY(!QFileInfo::exists(path1));
        QVERIFY(!QFileInfo::exists(path2));
    }

    // A disk that is full (a size limit on the writing process) is a failure, and nothing
    // partial is left behind.
    // Blocks of several megabytes are read and written a piece at a time, reading the next
    // piece while the last is written: a write that fails there is a failure too.
    void fullDiskIsAFailure_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("blockSize");
        QTest::addColumn<qint64>("limit");
        // The limit falls a third of the way into the file, after many blocks have been written
        // without trouble.
        QTest::newRow("small blocks") << qint64(300000) << block << qint64(100000);
        // Three blocks, of which the second covers the bytes from 2500000 to 5000000. The limit of
        // 3500000 lies inside it, so the write fails in the middle of a block and not at its edge.
        QTest::newRow("blocks of several pieces") << qint64(6000000) << qint64(2500000) << qint64(3500000);
    }
    void fullDiskIsAFailure()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, blockSize);
        QFETCH(qint64, limit);
        const id file = storeInternal("big.bin", patternBytes(size, 10), blockSize);
        QTemporaryDir root;
        QProcess p;
        // A process of its own, because the limit holds for the whole process and would hit the
        // test program's other files too. Its arguments are the database, the file's id, the
        // target folder and the limit in bytes.
        p.start(QCoreApplication::applicationDirPath() + "/helper_fullextract",
                {base.path, QString::number(file), root.path(), QString::number(limit)});
        QVERIFY(p.waitForFinished(60000));
        // The helper ends normally even when the extraction fails; the outcome is in the first
        // words of its output.
        QCOMPARE(p.exitCode(), 0);
        const QString output = QString::fromLocal8Bit(p.readAllStandardOutput());
        QVERIFY2(output.startsWith("result 0"), qPrintable(output));
        QVERIFY(folderContents(root.path()).isEmpty());
        // The same extraction without the limit succeeds.
        p.start(QCoreApplication::applicationDirPath() + "/helper_fullextract",
                {base.path, QString::number(file), root.path(), "100000000"});
        QVERIFY(p.waitForFinished(60000));
        QVERIFY(QString::fromLocal8Bit(p.readAllStandardOutput()).startsWith("result 1"));
        // Shows that the limit was the cause of the failure: the same file, database and folder
        // give the whole content once there is room.
        QCOMPARE(readFile(root.filePath("big.bin")), stored.value(file));
    }

    // The bytes of a block are read straight from the library on a local database, and with a
    // statement where that is not possible: both give the same files from a chain whose ids
    // are neither consecutive nor ascending, and both report a damaged chain.
    void directAndStatementReads_data()
    {
        QTest::addColumn<bool>("direct");
        QTest::addColumn<qint64>("blockSize");
        QTest::addColumn<QString>("damage");
        // Two ways of reading with five conditions each make ten rows, so whatever is expected of
        // one way is expected of the other.
        for (const bool direct : {true, false}) {
            const char* way = direct ? "direct" : "statements";
            QTest::newRow(qPrintable(QString("%1, whole").arg(way))) << direct << block << "";
            QTest::newRow(qPrintable(QString("%1, whole, blocks of several pieces").arg(way)))
                << direct << qint64(2300000) << "";
            QTest::newRow(qPrintable(QString("%1, a data row missing").arg(way)))
                << direct << block << "DELETE FROM storage WHERE storage_id=%1;";
            QTest::newRow(qPrintable(QString("%1, a link row missing").arg(way)))
                << direct << block << "DELETE FROM storage_info WHERE storage_id=%1;";
            QTest::newRow(qPrintable(QString("%1, a block without bytes").arg(way)))
                << direct << block << "UPDATE storage SET data=NULL WHERE storage_id=%1;";
        }
    }
    void directAndStatementReads()
    {
        QFETCH(bool, direct);
        QFETCH(qint64, blockSize);
        QFETCH(QString, damage);
        // A switch for the whole program, not for one reader. The small object below turns it on
        // again however the function is left, also when a check fails halfway.
        BlobReader::setDirectReadsEnabled(direct);
        struct Restore {
            ~Restore() { BlobReader::setDirectReadsEnabled(true); }
        } restore;
        // Makes sure that the switch took effect. Otherwise both halves of the table could use the
        // same way of reading and still pass.
        QCOMPARE(BlobReader(base.db()).available(), direct);

        // Static, so that it keeps growing from row to row: the first row uses ids from 701000 on,
        // the next from 702000. The offsets stay below 1000, so no two rows share a block, and the
        // start lies far above the ids that storeInternal gives out.
        static quint64 spread = 700000;
        spread += 1000;
        // The order of the list is the order of the chain: 40, 12, 33, 7. Reading by ascending id,
        // or by adding one, would give the blocks in the wrong order or not at all.
        const QList<quint64> ids{spread + 40, spread + 12, spread + 33, spread + 7};
        // Three full blocks and one of 517 bytes, which matches the four ids. The last block is
        // short, so its own length has to be respected.
        const QByteArray content = patternBytes(3 * blockSize + 517, quint32(spread));
        const id file = fileCounter++;
        QVERIFY(addInternal(base.db(), file, "n.bin", content, ids, blockSize));
        if (!damage.isEmpty())
            QVERIFY(run(base.db(), damage.arg(ids.at(2))));

        QTemporaryDir root;
        std::atomic_bool stop{false};
        FileExtractor extractor(base.db(), &stop);
        const ExtractionJob job = jobFor(root, file, "n.bin");
        // The second target is memory instead of a file: the chain is also read into any open
        // device, without the job and its temporary file.
        QBuffer memory;
        memory.open(QIODevice::WriteOnly);
        if (damage.isEmpty()) {
            QVERIFY(extractor.extract(job));
            QCOMPARE(readFile(root.filePath("n.bin")), content);
            QVERIFY(extractor.extractInternalToFile(file, &memory));
            QCOMPARE(memory.data(), content);
        } else {
            QVERIFY(!extractor.extract(job));
            QVERIFY(!extractor.lastError().isEmpty());
            QVERIFY(folderContents(root.path()).isEmpty());
            QVERIFY(!extractor.extractInternalToFile(file, &memory));
        }
    }

    // New names of clashing names fit the file system's longest name (255 bytes here), which
    // is counted in the bytes of the file system's encoding; characters are never split.
    void newNamesFitTheLongestName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("alsoThere"); // files in the folder beside the name
        QTest::addColumn<QString>("newName");
        const QChar e(0xE9);                       // two bytes
        const QString wide(QChar(0x65E5));         // three bytes
        const QString smile = QString::fromUcs4(U"\U0001F600"); // four bytes, two UTF-16 units
        const QString accented = QStringLiteral("e\u0301"); // one character of two code points
        auto times = [](const QString& s, int n) { return s.repeated(n); };
        QTest::newRow("short name") << "photo.jpg" << QStringList() << "photo_1.jpg";
        // The suffix stays whole and the letters before it give way: 249 + "_1" + ".txt" is 255
        // bytes.
        QTest::newRow("ASCII, suffix") << times("a", 251) + ".txt" << QStringList() << times("a", 249) + "_1.txt";
        QTest::newRow("ASCII, no suffix") << times("a", 255) << QStringList() << times("a", 253) + "_1";
        QTest::newRow("ASCII, second number")
            << times("a", 251) + ".txt" << QStringList{times("a", 249) + "_1.txt"} << times("a", 249) + "_2.txt";
        // A number of two digits takes a byte more, so one more letter has to go than for the nine
        // names before it. The length has to be worked out anew for each number tried.
        QTest::newRow("ASCII, tenth number") << times("a", 255)
                                             << QStringList{times("a", 253) + "_1", times("a", 253) + "_2",
                                                            times("a", 253) + "_3", times("a", 253) + "_4",
                                                            times("a", 253) + "_5", times("a", 253) + "_6",
                                                            times("a", 253) + "_7", times("a", 253) + "_8",
                                                            times("a", 253) + "_9"}
                                             << times("a", 252) + "_10";
        // 125 * 2 + 1 + 4 is 255 bytes. The new ending needs 6, which leaves 249 for the rest: the
        // "a" goes, then one whole two-byte character, and 124 * 2 + 6 gives 254.
        QTest::newRow("2-byte characters, suffix")
            << times(e, 125) + "a.txt" << QStringList() << times(e, 124) + "_1.txt";
        QTest::newRow("2-byte characters, no suffix") << times(e, 127) + "a" << QStringList() << times(e, 126) + "_1";
        QTest::newRow("3-byte characters, suffix")
            << "ab" + times(wide, 83) + ".txt" << QStringList() << "ab" + times(wide, 82) + "_1.txt";
        QTest::newRow("3-byte characters, no suffix") << times(wide, 85) << QStringList() << times(wide, 84) + "_1";
        // 3 + 62 * 4 + 4 is 255 bytes. One character less gives 253, and the two bytes left over
        // stay unused, because half of such a character is no valid text.
        QTest::newRow("4-byte characters, suffix")
            << "abc" + times(smile, 62) + ".txt" << QStringList() << "abc" + times(smile, 61) + "_1.txt";
        QTest::newRow("4-byte characters, no suffix")
            << "abc" + times(smile, 63) << QStringList() << "abc" + times(smile, 62) + "_1";
        // Letter and accent take 1 + 2 bytes. Dropping only the last accent would already fit,
        // with 2 + 82 * 3 + 1 + 6 = 255 bytes, but it would change the letter, so both go.
        QTest::newRow("letter and accent go together")
            << "ab" + times(accented, 83) + ".txt" << QStringList() << "ab" + times(accented, 82) + "_1.txt";
        // Both parts of the suffix are kept: 246 + 2 + 7 is 255 bytes.
        QTest::newRow("double suffix") << times("a", 248) + ".tar.gz" << QStringList()
                                       << times("a", 246) + "_1.tar.gz";
        // The part after the first dot leaves no room: the name is shortened before its last dot.
        QTest::newRow("long part after the first dot")
            << "a." + times("x", 249) + ".txt" << QStringList() << "a." + times("x", 247) + "_1.txt";
        // Short hidden names get the number in front of the dot, but here nothing stands before
        // the dot that could be shortened. The name is treated as one without a suffix and cut at
        // its end: 1 + 252 + 2 is 255 bytes.
        QTest::newRow("hidden file of the longest name")
            << "." + times("p", 254) << QStringList() << "." + times("p", 252) + "_1";
    }
    void newNamesFitTheLongestName()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, alsoThere);
        QFETCH(QString, newName);
        QTemporaryDir root;
        const QDir folder(root.path());
        // The expected names in the table are worked out for this limit. On a file system with
        // another one this line fails first and says why.
        QCOMPARE(FileExtractor::maxNameBytes(folder), 255);
        // The starting name must itself be possible, otherwise the files below could not be made.
        QVERIFY(QFile::encodeName(name).size() <= 255);
        for (const QString& existing : QStringList{name} + alsoThere)
            QVERIFY2(writeFile(folder.filePath(existing), "there"), qPrintable(existing));
        const QString made = FileExtractor::uniqueFileName(name, folder);
        QCOMPARE(made, newName);
        QVERIFY(QFile::encodeName(made).size() <= 255);
        // The new name can be written.
        QFile file(folder.filePath(made));
        // NewOnly makes the opening fail if the name is taken, so this checks both that the file
        // system accepts the name and that it was free.
        QVERIFY2(file.open(QIODevice::NewOnly | QIODevice::WriteOnly), qPrintable(file.errorString()));
    }

    // A file in the folder that is one of the open database's files (under its own name or
    // another, as a hard link), or a file that the database links, is never replaced: the
    // question and the dialog offer only a new name and say why, and a job that asks to
    // replace it anyway writes nothing there.
    void replaceNeverLandsOnKeptFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("via");
        // Four kinds of files that must stay, each reached in three ways, make twelve rows.
        for (const char* kind : {"database", "shm", "hard link", "linked file"})
            for (const char* via : {"question", "dialog", "job"})
                QTest::newRow(qPrintable(QString("%1, %2").arg(kind, via))) << QString(kind) << QString(via);
    }
    void replaceNeverLandsOnKeptFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, via);
        // The target is the folder of the open database itself, shared by all rows. Whatever a row
        // writes here it has to remove again.
        const QString folder = QFileInfo(base.path).absolutePath();
        const QDir dir(folder);
        QString target = QFileInfo(base.path).fileName();
        QString linkedName;
        if (kind == "shm") {
            target += "-shm";
        } else if (kind == "hard link") {
            target = "alias.tov";
            // A second name for the same file on disk. Comparing paths would not recognise it as
            // the database, only its identity in the file system does.
            QVERIFY(::link(QFile::encodeName(base.path).constData(), QFile::encodeName(dir.filePath(target)).constData()) == 0);
        } else if (kind == "linked file") {
            target = "linked.jpg";
            linkedName = "my picture.jpg";
            QVERIFY(addExternalFile(base.db(), linkedId, dir.filePath(target), "linked bytes"));
            // The name in the database differs from the name on disk, so the question can be
            // checked for showing the one by which the user knows the file.
            QVERIFY(run(base.db(), QString("UPDATE files SET file_name=? WHERE file_id=%1;").arg(linkedId), {linkedName}));
        }
        const QString inWay = dir.filePath(target);
        struct stat before;
        // The identity of the file in the way, kept for the end. A replacement would put a new
        // file with another inode number under the name, even if the content were the same.
        QVERIFY(::stat(QFile::encodeName(inWay).constData(), &before) == 0);
        const QByteArray content = patternBytes(1700, 31);
        const id file = storeInternal(target, content);
        QVERIFY(file != 0);
        // Asked for before the extraction, while the name is still free. Afterwards the same call
        // would give the next number.
        const QString newName = FileExtractor::uniqueFileName(target, dir);
        QVERIFY(newName != target);

        RecordingPrompter prompter;
        if (via == "job") {
            std::atomic_bool stop{false};
            FileExtractor extractor(base.db(), &stop);
            ExtractionJob job;
            job.folder = dir;
            // The last argument asks for the replacement outright, past the question and the
            // dialog, so the refusal has to come from the extractor itself.
            job.add(file, target, true);
            QVERIFY(!extractor.extract(job));
            QCOMPARE(extractor.failures().size(), 1);
            QVERIFY2(extractor.failures().first().reason.contains("was not replaced"),
                     qPrintable(extractor.failures().first().reason));
        } else {
            idList ids{file};
            id plain = 0;
            QByteArray plainContent;
            int dialogsShown = 0;
            if (via == "dialog") {
                // With an ordinary conflict beside it, which Replace All does replace.
                plainContent = patternBytes(900, 32);
                plain = storeInternal("plain.txt", plainContent);
                QVERIFY(writeFile(dir.filePath("plain.txt"), "old plain"));
                ids << plain;
                thread->setConflictDialogRunner([&](MultipleFileConflictHandler& d) {
                    ++dialogsShown;
                    // Replace is asked for all rows at once. It may take effect for "plain.txt"
                    // only; the kept file still has to get its new name.
                    d.checkAll(MultipleFileConflictHandler::Replace);
                    const QStringList texts = [&] {
                        QStringList t;
                        for (QLabel* l : d.findChildren<QLabel*>())
                            t << l->text();
                        return t;
                    }();
                    bool mentioned = false;
                    for (const QString& t : texts)
                        mentioned = mentioned || t.startsWith("Cannot be replaced:");
                    // A check macro cannot be used in a lambda that returns a value. Rejecting the
                    // dialog makes the extraction write nothing, and the comparisons of contents
                    // further down then fail.
                    if (!mentioned)
                        return int(QDialog::Rejected);
                    return int(QDialog::Accepted);
                });
            } else {
                prompter.choiceAnswers.enqueue(0); // Use New Name
            }
            QueuedSignalSpy errors(thread, &FileOperationThread::error);
            thread->extractFiles(ids, folder);
            waitIdle();
            // The runner refers to variables of this block and must not stay with the thread after
            // they are gone.
            thread->setConflictDialogRunner({});
            QCOMPARE(errors.count(), 0);
            if (via == "dialog") {
                QCOMPARE(dialogsShown, 1);
                QCOMPARE(readFile(dir.filePath("plain.txt")), plainContent);
                // Removed so that the next row starts without the file and can set up its conflict
                // afresh.
                QVERIFY(QFile::remove(dir.filePath("plain.txt")));
            } else {
                QCOMPARE(prompter.count(), 1);
                const auto shown = prompter.all().first();
                // With two buttons "Cancel" has index 1, and the queued 0 is "Use New Name" in
                // both forms of the box.
                QCOMPARE(shown.buttons, (QStringList{"Use New Name", "Cancel"}));
                QVERIFY2(shown.text.contains("cannot be replaced"), qPrintable(shown.text));
                QVERIFY2(shown.text.contains(kind == "linked file" ? "links it as the file \"" + linkedName + "\""
                                                                   : QString("a database that this program has open")),
                         qPrintable(shown.text));
            }
            QCOMPARE(readFile(dir.filePath(newName)), content);
            // If it stayed, the next row with the same target would find that name taken.
            QVERIFY(QFile::remove(dir.filePath(newName)));
        }
        // The file in the way is the very file it was, and the database still works.
        struct stat after;
        QVERIFY(::stat(QFile::encodeName(inWay).constData(), &after) == 0);
        // The inode number is unique only within one file system, so the device is compared along
        // with it.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_dev, before.st_dev);
        if (kind == "linked file")
            QCOMPARE(readFile(inWay), QByteArray("linked bytes"));
        // A write through the connection that was open all the time, and then a read. It would
        // show if the database file had been exchanged under it.
        QVERIFY(run(base.db(), QString("UPDATE files SET file_description='still here' WHERE file_id=%1;").arg(file)));
        QCOMPARE(base.db()->query(QString("SELECT file_description FROM files WHERE file_id=%1;").arg(file)).value(0).toString(),
                 QString("still here"));
        // Removes the second name only; the database keeps its own and its content.
        if (kind == "hard link")
            QVERIFY(::unlink(QFile::encodeName(inWay).constData()) == 0);
        if (kind == "linked file") {
            // The path row goes first, because its id is looked up through the file's row. In the
            // other order the inner query would find nothing and the path would stay behind. The
            // next row can then use the same id again.
            QVERIFY(run(base.db(), QString("DELETE FROM file_paths WHERE path_id=(SELECT storage_id FROM files WHERE "
                                           "file_id=%1);").arg(linkedId)));
            QVERIFY(run(base.db(), QString("DELETE FROM files WHERE file_id=%1;").arg(linkedId)));
            QVERIFY(QFile::remove(inWay));
        }
    }

    void plainNames_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("plain");
        QTest::newRow("plain") << "a.txt" << "a.txt";
        QTest::newRow("up") << "../../a.txt" << "a.txt";
        QTest::newRow("absolute") << "/etc/passwd" << "passwd";
        // Backslashes separate folders here too, although on Linux they are ordinary characters in
        // a name. The stored name may come from another system.
        QTest::newRow("backslash") << "..\\..\\w.ini" << "w.ini";
        // An empty result means that no usable name is left. Nothing is made up in its place, and
        // the caller gets an empty path.
        QTest::newRow("dot dot") << ".." << "";
        QTest::newRow("trailing slash") << "dir/" << "";
        QTest::newRow("dot") << "x/." << "";
        // System calls end a name at the NUL, so the file would be written under "a", a name other
        // than the stored one. The name is refused instead of cut.
        QTest::newRow("nul") << QString("a") + QChar(0) + "b" << "";
    }
    void plainNames()
    {
        QFETCH(QString, stored);
        QFETCH(QString, plain);
        QCOMPARE(FileExtractor::plainFileName(stored), plain);
        QTemporaryDir root;
        const QString target = FileExtractor::targetPath(QDir(root.path()), stored);
        // Both functions have to agree on which names are unusable; an empty path is the sign for
        // it.
        QCOMPARE(target.isEmpty(), plain.isEmpty());
        // Whatever folders the stored name contains, the file lies directly in the target folder,
        // neither above it nor in a folder below.
        if (!target.isEmpty())
            QCOMPARE(QFileInfo(target).absolutePath(), QDir(root.path()).absolutePath());
    }
};

TOVIK_TEST_MAIN(TestExtraction)
#include "tst_extraction.moc"
