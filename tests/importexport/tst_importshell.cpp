/*
 * Exercises the import of a shell database, which holds the size and checksum of files but none of
 * their bytes, into an open database. Each test writes a destination and a shell with
 * DatabaseWriter, runs the import on a worker through WorkerRun, then reads the destination back
 * with SQL. A file counts as matched when both size and checksum agree, and what the shell says of
 * unmatched files must leave no trace. Data-driven tests take their rows from the function of the
 * same name ending in _data. The shells share one temporary directory, so a test that runs for
 * several rows deletes its shell before writing it again.
 */
#include "testmain.h"

#include "importexport/exportinfo.h"
#include "importexport/exportworkerholder.h"
#include "importfixture.h"

using namespace AddingFixture;
using namespace ImportFixture;

// Importing a shell database: the tags and descriptions of its files go to the files of the
// open database that have the same contents.
class TestImportShell : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // The directory lives as long as the test object, so a file written under a name is still
    // there for the next data row or test that asks for the same name.
    QString shellPath(const char* name) { return dir.filePath(QString::fromLatin1(name)); }

    // The reports of the worker's imports, as the window is told them (title: text).
    static void recordReports(WorkerRun& run, QStringList* reports)
    {
        // With run as context and a queued connection, the lambda runs in the thread run belongs
        // to, when that thread processes events. The list is therefore never written from the
        // worker's thread, but it also stays empty until events have been handled. Connect before
        // the import is started, or an early report is lost.
        QObject::connect(
            run.worker, &FileAddWorker::operationReport, &run,
            [reports](const QString& title, const QString& text) { *reports << title + QStringLiteral(": ") + text; },
            Qt::QueuedConnection);
    }

private slots:
    // Called once before the first test. The init() below it runs before each test function and
    // each data row, so settings changed by one row do not reach the next.
    void initTestCase() { SQLiteImporter::registerWithWorker(); }
    void init() { resetAddingSettings(); }

    void descriptions_data()
    {
        QTest::addColumn<int>("mode");
        // The lists hold descriptions, one per file, and a file's place in the list decides its
        // id: the first entry becomes file 1, the second file 2. The expected list follows the
        // same order.
        QTest::addColumn<QStringList>("own");   // destination files of one contents
        QTest::addColumn<QStringList>("shell"); // shell files of those contents
        QTest::addColumn<QStringList>("expected");
        const int append = DatabaseContentsChoice::AppendDescriptions;
        const int replace = DatabaseContentsChoice::ReplaceDescriptions;
        const int none = DatabaseContentsChoice::NoDescriptions;
        // Appending joins the two texts with " . ", the destination's own text first.
        QTest::newRow("append") << append << QStringList{"Harbour"} << QStringList{"Evening"}
                                << QStringList{"Harbour . Evening"};
        // An empty own description takes the shell's text alone, without a leading separator.
        QTest::newRow("append to empty") << append << QStringList{""} << QStringList{"Evening"} << QStringList{"Evening"};
        // Whether the text is already there is decided without regard to case: "harbour" is found
        // in "Harbour", so nothing is added and the spelling of the destination stays.
        QTest::newRow("append contained") << append << QStringList{"Harbour"} << QStringList{"harbour"}
                                          << QStringList{"Harbour"};
        // Two shell files of the same contents both match the one destination file, and their
        // texts are appended in the order of their ids.
        QTest::newRow("append two shell files") << append << QStringList{"Harbour"} << QStringList{"Evening", "Night"}
                                                << QStringList{"Harbour . Evening . Night"};
        // Three shell files meet two destination files. The repeated "Evening" is added once, and
        // each destination file builds on its own text, so "Harbour" and "Quay" do not mix.
        QTest::newRow("append to two files keeps each own text")
            << append << QStringList{"Harbour", "Quay"} << QStringList{"Evening", "Evening", "Night"}
            << QStringList{"Harbour . Evening . Night", "Quay . Evening . Night"};
        QTest::newRow("replace") << replace << QStringList{"Harbour"} << QStringList{"Evening"} << QStringList{"Evening"};
        // Replacing also leaves the text alone when the new one differs only by case; otherwise
        // the result would be "harbour".
        QTest::newRow("replace contained") << replace << QStringList{"Harbour"} << QStringList{"harbour"}
                                           << QStringList{"Harbour"};
        // An empty shell description does not wipe out the text that is there.
        QTest::newRow("replace with empty") << replace << QStringList{"Harbour"} << QStringList{""} << QStringList{"Harbour"};
        QTest::newRow("none") << none << QStringList{"Harbour", "Quay"} << QStringList{"Evening"}
                              << QStringList{"Harbour", "Quay"};
    }
    void descriptions()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, own);
        QFETCH(QStringList, shell);
        QFETCH(QStringList, expected);
        TestDatabase dest;
        const QByteArray contents = "the same photograph";
        {
            DatabaseWriter d(dest.path, false);
            // All of these files get the same bytes, so each one matches every shell file written
            // below. Ids start at 1 and stay under 9, which is what the file_id<9 in the queries
            // relies on.
            for (int i = 0; i < own.size(); ++i)
                d.addInternalFile(id(i + 1), QString("dest%1.jpg").arg(i), contents, own[i]);
            // The control file: id 9 has contents that the shell does not hold, so its description
            // must survive in all modes.
            d.addInternalFile(9, "other.jpg", "other contents", "Untouched");
        }
        const QString path = shellPath("descriptions.tsh");
        // This function runs once per data row with the same shell name. Without the removal a row
        // would find the shell of the row before it.
        QFile::remove(path);
        {
            DatabaseWriter s(path, true, true);
            // A shell row is given the size and checksum of the contents, not the contents, and
            // these two are all the import can match on. The name "shell.jpg" differs from the
            // names in the destination on purpose of showing that names play no part.
            for (int i = 0; i < shell.size(); ++i)
                s.addFileRow(id(i + 1), "shell.jpg", shell[i], contents.size(), FileWriter::checksumOf(contents), 5, true);
        }
        DatabaseContentsChoice choice = everything(path, true);
        choice.descriptions = mode;
        WorkerRun run;
        QVERIFY(runImport(run, choice));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(rows(dest.db, "SELECT file_description FROM files WHERE file_id<9 ORDER BY file_id;"), expected);
        QCOMPARE(rows(dest.db, "SELECT file_description FROM files WHERE file_id=9;"), QStringList{"Untouched"});
        // A second import of the same shell changes nothing more.
        QVERIFY(runImport(run, choice));
        // This is where a missing check for text already present would show: the "append" row
        // would turn from "Harbour . Evening" into "Harbour . Evening . Evening".
        QCOMPARE(rows(dest.db, "SELECT file_description FROM files WHERE file_id<9 ORDER BY file_id;"), expected);
    }

    void tagsOfMatchedFiles_data()
    {
        QTest::addColumn<bool>("tags");
        QTest::addColumn<bool>("tagToFile");
        QTest::addColumn<QStringList>("expectedLinks");
        QTest::addColumn<QStringList>("expectedTags");
        // The destination starts with tags A and Z, the shell with A, B, Nobody and Sized. Only
        // the shell's file 1 matches, and it carries A and B, so B is new, A is reused by name and
        // Z stays although no file has it.
        QTest::newRow("tags imported") << true << true << QStringList{"1|A", "1|B"} << QStringList{"A", "B", "Z"};
        QTest::newRow("tags not imported") << false << false << QStringList() << QStringList{"A", "Z"};
        // B is still created, because a matched file carries it in the shell, but file 1 is not
        // linked to A or B.
        QTest::newRow("tags without links") << true << false << QStringList() << QStringList{"A", "B", "Z"};
    }
    void tagsOfMatchedFiles()
    {
        QFETCH(bool, tags);
        QFETCH(bool, tagToFile);
        QFETCH(QStringList, expectedLinks);
        QFETCH(QStringList, expectedTags);
        TestDatabase dest;
        const QByteArray matched = "matched contents";
        const QByteArray sameSum = "other size";
        {
            DatabaseWriter d(dest.path, false);
            d.addTag(1, "A");
            d.addTag(2, "Z");
            d.addInternalFile(1, "matched.txt", matched);
            d.addInternalFile(2, "unmatched.txt", "unmatched contents");
            // Same checksum as a shell file, but another size: no match.
            d.addInternalFile(3, "sum.txt", sameSum);
        }
        const QString path = shellPath("tags.tsh");
        QFile::remove(path);
        {
            DatabaseWriter s(path, true, true);
            s.addTag(1, "A");
            s.addTag(2, "B");
            s.addTag(3, "Nobody");
            s.addTag(4, "Sized");
            s.addFileRow(1, "m.txt", "", matched.size(), FileWriter::checksumOf(matched), 5, true);
            // Neither the size 99 nor the checksum belongs to a destination file, so the tag
            // "Nobody", carried by this file alone, must not appear.
            s.addFileRow(2, "n.txt", "", 99, FileWriter::checksumOf("nowhere"), 6, true);
            // The checksum equals that of sum.txt but the size is one greater. If checksums alone
            // decided, file 3 would get the description "never" and the tag "Sized".
            s.addFileRow(3, "s.txt", "never", sameSum.size() + 1, FileWriter::checksumOf(sameSum), 7, true);
            s.tagFile(1, 1);
            s.tagFile(1, 2);
            s.tagFile(2, 3);
            s.tagFile(3, 4);
            // The only browsing node carries tag 3, "Nobody", so it has to stay behind together
            // with its tag.
            s.addNode(1, 3);
            s.link(0, 1);
        }
        DatabaseContentsChoice choice = everything(path, true);
        choice.tags = tags;
        choice.tagToFile = tagToFile;
        WorkerRun run;
        QVERIFY(runImport(run, choice));
        QCOMPARE(rows(dest.db, "SELECT file_id, tag_name FROM file_tag NATURAL JOIN tags ORDER BY 1, 2;"), expectedLinks);
        QStringList names = rows(dest.db, "SELECT tag_name FROM tags;");
        // The query gives no order, so the names are sorted before they are compared.
        names.sort();
        QCOMPARE(names, expectedTags);
        // The node of a tag that no matched file carries is not taken over.
        QCOMPARE(dest.count("SELECT COUNT(*) FROM tb_nodes;"), 0);
        QCOMPARE(rows(dest.db, "SELECT file_description FROM files WHERE file_id=3;"), QStringList{""});
        // Still the three files written at the start: a shell file without a match is not added as
        // a new file.
        QCOMPARE(dest.count("SELECT COUNT(*) FROM files;"), 3);
    }

    // A shell exported from one database gives the files of equal contents in another
    // database the tags and descriptions they have in the first.
    void aShellExportedFromOneDatabaseTagsTheSameFilesOfAnother()
    {
        const QString onePath = dir.filePath(QStringLiteral("one.tov"));
        const QByteArray shared = "a photograph both databases hold";
        {
            // The inner block ends the writer before the same file is opened below as the source
            // of the export.
            DatabaseWriter one(onePath);
            one.addTag(1, "Harbour");
            one.addTag(2, "Evening");
            one.addInternalFile(1, "photo.jpg", shared, "At the quay");
            one.addInternalFile(2, "lonely.txt", "only in database one", "Alone");
            one.tagFile(1, 1);
            one.tagFile(1, 2);
            one.tagFile(2, 2);
        }
        const QString shell = shellPath("one.tsh");
        {
            Database source(DBSpecifier(onePath), true);
            QVERIFY(source.isOpen());
            const std::atomic_bool stopped{false};
            ExportInfo info;
            info.type = ExportInfo::ShellDatabase;
            info.path = shell;
            // Both files go into the shell, so the import also meets one, "lonely.txt", that has
            // no counterpart in the destination.
            info.fileIds = {1, 2};
            info.descriptions = true;
            info.addFileTags = true;
            // The holder is given the addresses of source and stopped, so both are declared before
            // it and outlive it.
            ExportWorkerHolder holder(&source, &stopped);
            QCOMPARE(holder.exportContents(&info), 0);
        }
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            // The name is "copy.jpg" here and "photo.jpg" in the first database; only the bytes
            // are shared, so a match proves that contents decide.
            d.addInternalFile(1, "copy.jpg", shared, "Mine");
            d.addInternalFile(2, "other.txt", "different contents", "Other");
        }
        WorkerRun run;
        QVERIFY(runImport(run, everything(shell, true)));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(rows(dest.db, "SELECT file_id, tag_name FROM file_tag NATURAL JOIN tags ORDER BY 1, 2;"),
                 (QStringList{"1|Evening", "1|Harbour"}));
        // The choice made by everything() appends descriptions, hence "Mine . At the quay". File 2
        // keeps its text, and "Alone" is nowhere to be found.
        QCOMPARE(rows(dest.db, "SELECT file_description FROM files ORDER BY file_id;"),
                 (QStringList{"Mine . At the quay", "Other"}));
        QCOMPARE(dest.count("SELECT COUNT(*) FROM files;"), 2);
    }

    // At its end a stored shell import says what it took over and what it left out, and why:
    // also when none of the shell's files is in the database and nothing is taken.
    void reportTellsWhatWasTakenAndLeftOut_data()
    {
        QTest::addColumn<QByteArray>("contentsHere"); // of the database's one file
        QTest::addColumn<bool>("tagToFile");          // the choice to link the tags to the files
        QTest::addColumn<QStringList>("told");        // lines of the report, in order

        // The title and the first line of the text are one entry, because recordReports joins them
        // with ": ". All three shell tags are counted as left out, since with no matched file none
        // of them is carried by one.
        QTest::newRow("none of the shell's files here")
            << QByteArray("contents no shell file has") << true
            << QStringList{"Import Finished: Nothing was imported from report.tsh.", "", "Left out:",
                           "  - None of the shell's 3 file(s) is in this database (no file here has the same contents): "
                           "their tags and descriptions were not taken over.",
                           "  - 3 of the shell's tags: no file of this database that the shell holds carries them, so "
                           "neither are their tag relationships, tag groups and browsing nodes taken over."};
        // Shell file 1 matches and carries Harbour and Evening, which gives 2 links. Harbour is
        // found here as "harbour", so 1 tag is new and 1 already here. The relationships "1" and
        // "1.2" use only these two tags and make 2. Of the two nodes, the one for tag 3 stays
        // behind, leaving 1. Files 2 and 3 and the tag Elsewhere make up the part left out.
        QTest::newRow("one of the shell's files here")
            << QByteArray("first shell file") << true
            << QStringList{"Import Finished: Imported from report.tsh:",
                           "  - 1 of the shell's 3 files are in this database, found by their contents; they match 1 "
                           "file(s) here.",
                           "  - 2 tag link(s) to these files.",
                           "  - 1 description(s) changed.",
                           "  - 2 tag(s): 1 new, 1 already here by name.",
                           "  - 2 tag relationship(s).",
                           "  - 1 tag group(s): 1 new, 0 already here.",
                           "  - 1 browsing node(s).",
                           "",
                           "Left out:",
                           "  - 2 of the shell's files are not in this database (no file here has the same contents): "
                           "their tags and descriptions were not taken over.",
                           "  - 1 of the shell's tags: no file of this database that the shell holds carries them, so "
                           "neither are their tag relationships, tag groups and browsing nodes taken over."};
        // Without linking, the tags and all that hangs on them are still taken over. The line
        // about tag links disappears, and a line saying that linking was not chosen opens the part
        // left out.
        QTest::newRow("one of the shell's files here, tags not to be linked")
            << QByteArray("first shell file") << false
            << QStringList{"Import Finished: Imported from report.tsh:",
                           "  - 1 of the shell's 3 files are in this database, found by their contents; they match 1 "
                           "file(s) here.",
                           "  - 1 description(s) changed.",
                           "  - 2 tag(s): 1 new, 1 already here by name.",
                           "  - 2 tag relationship(s).",
                           "  - 1 tag group(s): 1 new, 0 already here.",
                           "  - 1 browsing node(s).",
                           "",
                           "Left out:",
                           "  - The tags of the shell's files were not linked to the files here: that was not chosen.",
                           "  - 2 of the shell's files are not in this database (no file here has the same contents): "
                           "their tags and descriptions were not taken over.",
                           "  - 1 of the shell's tags: no file of this database that the shell holds carries them, so "
                           "neither are their tag relationships, tag groups and browsing nodes taken over."};
    }
    void reportTellsWhatWasTakenAndLeftOut()
    {
        QFETCH(QByteArray, contentsHere);
        QFETCH(bool, tagToFile);
        QFETCH(QStringList, told);
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            // Lower case here and "Harbour" in the shell: the report must count this tag as
            // already here by name, not as new.
            d.addTag(1, "harbour");
            d.addInternalFile(1, "mine.jpg", contentsHere, "Mine");
        }
        const QString path = shellPath("report.tsh");
        QFile::remove(path);
        {
            DatabaseWriter s(path, true, true);
            s.addTag(1, "Harbour");
            s.addTag(2, "Evening");
            s.addTag(3, "Elsewhere");
            const QByteArray first = "first shell file";
            // These bytes equal contentsHere in the rows where one file matches, and differ from
            // it in the first row. That alone decides which kind of report is made.
            s.addFileRow(1, "a.jpg", "At the quay", first.size(), FileWriter::checksumOf(first), 5, true);
            s.addFileRow(2, "b.jpg", "", 7, FileWriter::checksumOf("seventh"), 6, true);
            s.addFileRow(3, "c.jpg", "", 9, FileWriter::checksumOf("ninefold!"), 7, true);
            s.tagFile(1, 1);
            s.tagFile(1, 2);
            s.tagFile(2, 3);
            s.tagFile(3, 3);
            s.addRelationship("1");
            s.addRelationship("1.2");
            // The group mixes tag 1, which can be taken over, with tag 3, which cannot. One tag
            // taken over is enough for the group to be reported as new.
            s.addGroup(1, "Places", {1, 3});
            s.addNode(1, 1);
            s.link(0, 1);
            s.addNode(2, 3);
            s.link(0, 2);
        }
        WorkerRun run;
        QStringList reports;
        // Connected before the import starts, so that the single report expected below cannot be
        // missed.
        recordReports(run, &reports);
        DatabaseContentsChoice choice = everything(path, true);
        choice.tagToFile = tagToFile;
        QVERIFY(runImport(run, choice));
        QCOMPARE(run.errors, QStringList());
        QCOMPARE(reports.size(), 1);
        // Compared line by line, blank lines included, so a failure points at the first line that
        // differs.
        QCOMPARE(reports.first().split(QLatin1Char('\n')), told);
    }

    void stopDiscardsTheWholeShellImport()
    {
        TestDatabase dest;
        const QByteArray contents = "photo";
        {
            DatabaseWriter d(dest.path, false);
            d.addInternalFile(1, "photo.jpg", contents, "Harbour");
        }
        const QString path = shellPath("stop.tsh");
        QFile::remove(path);
        {
            DatabaseWriter s(path, true, true);
            // Four tags, all on file 1, and four nodes in a chain: link(t - 1, t) ties node 1 to
            // 0, node 2 to node 1, and so on.
            for (id t = 1; t <= 4; ++t) {
                s.addTag(t, QString("T%1").arg(t));
                s.tagFile(1, t);
                s.addNode(t, t);
                s.link(t - 1, t);
            }
            s.addFileRow(1, "p.jpg", "Evening", contents.size(), FileWriter::checksumOf(contents), 5, true);
        }
        const QStringList before = snapshot(dest.db);
        auto* worker = new StoppingWorker;
        // The worker is configured before WorkerRun gets it, so the stop condition is in place
        // before any import can begin.
        worker->type = DiscardProgress;
        worker->countStatement = "SELECT COUNT(*) FROM tags;";
        worker->stopAtCount = 4; // in the node step, after the tags were made
        WorkerRun run(worker);
        QStringList reports;
        recordReports(run, &reports);
        QMetaObject::invokeMethod(run.worker, "importShellDB", Qt::QueuedConnection,
                                  Q_ARG(DatabaseContentsChoice, everything(path, true)));
        // Both conditions are needed: the stop must have been announced and the worker must be
        // back to Ready, so that the snapshot below is not taken while the import is still being
        // undone.
        QTRY_VERIFY_WITH_TIMEOUT(run.stopped == 1 && run.worker->getState() == FileAddWorker::Ready, 30000);
        // Proves that the stop came when all four tags had been made. Without this check an import
        // that stopped before doing anything would pass the snapshot comparison too.
        QCOMPARE(worker->countAtStop, 4);
        QCOMPARE(snapshot(dest.db), before);
        // Nothing was stored: nothing is reported as imported.
        QCoreApplication::processEvents();
        QCOMPARE(reports, QStringList());
    }

    void unreadableShellChangesNothing()
    {
        TestDatabase dest;
        {
            DatabaseWriter d(dest.path, false);
            d.addInternalFile(1, "photo.jpg", "photo", "Harbour");
        }
        const QString path = shellPath("broken.tsh");
        {
            DatabaseWriter s(path, true, true);
            // The shell keeps its other tables and loses only the links between files and tags, so
            // it can be opened but not fully read.
            s.exec("DROP TABLE file_tag;");
        }
        const QStringList before = snapshot(dest.db);
        WorkerRun run;
        // A failed import still makes runImport return true; the failure is found in run.errors.
        QVERIFY(runImport(run, everything(path, true)));
        QCOMPARE(run.errors.size(), 1);
        QVERIFY2(run.errors.first().startsWith("Error importing shell database"), qPrintable(run.errors.first()));
        QCOMPARE(snapshot(dest.db), before);
    }
};

// The class has Q_OBJECT and is defined in a .cpp file, so the moc output has to be included here,
// after the class definition.
TOVIK_TEST_MAIN(TestImportShell)
#include "tst_importshell.moc"
