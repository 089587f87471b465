#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QHeaderView>
#include <QTableView>
#include <QtTest>

#include "fileopsfixture.h"
#include "fileops/filelisttablemodel.h"
#include "fileops/filelocationdialog.h"
#include "fileops/filemodificationdialog.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/fileoperationthread.h"
#include "fileops/miscoperationthread.h"
#include "files/missingfiles.h"
#include "recordingprompter.h"
#include "testmain.h"

using namespace FileopsFixture;

namespace {
// An operation that waits until it is told to end, reporting the stop flag it saw.
class WaitingOperation : public FileOperationThread
{
public:
    std::atomic_bool release{false};
    std::atomic_bool sawStop{false};

protected:
    void performOperation() override
    {
        while (!release && !stoppedFlag)
            QThread::msleep(1);
        sawStop = stoppedFlag.load();
    }
};
} // namespace

// The progress dialog's protocol, the notice of updated files and the dialog that locates
// missing files.
class TestDialogs : public QObject
{
    Q_OBJECT

    LocalDatabase base;

    // Missing links: name and recorded size each, ids from 1.
    void addMissing(const QList<QPair<QString, int>>& files)
    {
        run(base.db(), "DELETE FROM files;");
        run(base.db(), "DELETE FROM file_paths;");
        id file = 1;
        for (const auto& f : files) {
            QVERIFY(addExternal(base.db(), file, "/nonexistent/old/" + f.first, "old/" + f.first, f.second, 0));
            ++file;
        }
    }
    QString storedPath(id file) { return base.db()->getAbsoluteFilePath(file); }
    static int rows(const QTableView* table) { return table->model()->rowCount(); }
    static QString cell(const QTableView* table, int row, int column)
    {
        return table->model()->index(row, column).data().toString();
    }

private slots:
    void initTestCase() { QVERIFY(base.open()); }

    void progressProtocol()
    {
        FileOperationProgress dialog(nullptr);
        dialog.doingSomething("early");
        QCOMPARE(dialog.labelText(), QString("\nearly"));
        dialog.setTitle("t", false);
        QVERIFY(dialog.isHidden());
        QCOMPARE(dialog.title(), QString());
        dialog.setTitle("Working");
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.barMaximum(), 0);
        dialog.progress(40); // busy bar: dropped
        dialog.setMaximumToPercent();
        QCOMPARE(dialog.barValue(), 0);
        const QList<QPair<float, int>> steps = {{0.f, 0}, {50.f, 50}, {30.f, 50}, {99.9f, 99}, {100.f, 100}, {150.f, 100}};
        for (const auto& step : steps) {
            dialog.progress(step.first);
            QCOMPARE(dialog.barValue(), step.second);
        }
        dialog.doingSomething("file 3");
        QCOMPARE(dialog.labelText(), QString("Working\nfile 3"));
        QSignalSpy cancel(&dialog, &FileOperationProgress::canceled);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isHidden());
        QCOMPARE(cancel.count(), 0);
    }

    // An add gathers its files' details in one counted loop and stores them in the next: the
    // second loop shows its way from an empty bar, not from the full bar the first one left.
    void eachCountedLoopStartsFromAnEmptyBar_data()
    {
        QTest::addColumn<bool>("busyBetween");
        QTest::newRow("straight on") << false;
        QTest::newRow("busy bar between") << true;
    }
    void eachCountedLoopStartsFromAnEmptyBar()
    {
        QFETCH(bool, busyBetween);
        FileOperationProgress dialog(nullptr);
        dialog.setTitle("Adding files");
        dialog.setMaximumToPercent();
        dialog.progress(99.9f);
        QCOMPARE(dialog.barValue(), 99);
        if (busyBetween)
            dialog.setProgressUnknown();
        dialog.setMaximumToPercent();
        QCOMPARE(dialog.barMaximum(), 100);
        QCOMPARE(dialog.barValue(), 0);
        dialog.progress(12.5f);
        QCOMPARE(dialog.barValue(), 12);
    }

    // One emission titles the dialog and starts the thread; Cancel stops it and its end hides
    // the dialog.
    void threadAndDialog()
    {
        FileOperationProgress dialog(nullptr);
        WaitingOperation op;
        emit op.startOperation("Busy", true);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.title(), QString("Busy"));
        QTRY_VERIFY(op.isRunning());
        const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        buttons.first()->click();
        QTRY_VERIFY(op.isFinished());
        QVERIFY(op.sawStop);
        QTRY_VERIFY(dialog.isHidden());
    }

    void noticeTables()
    {
        const QString folder = base.folder("notice");
        run(base.db(), "DELETE FROM files;");
        run(base.db(), "DELETE FROM file_paths;");
        for (id f = 1; f <= 3; ++f)
            QVERIFY(addExternalFile(base.db(), f, folder + QString("/u%1.txt").arg(f), "x"));
        const DeletedFileRepresentations deleted = {{"<b>d1</b>", "/p/<b>d1</b>"}, {"d2", "/p/d2"}};
        FileModificationDialog many({1, 2, 3}, deleted, nullptr);
        QCOMPARE(many.windowTitle(), QString("File Details Updated"));
        QCOMPARE(rows(many.updatedTable()), 3);
        QCOMPARE(cell(many.updatedTable(), 1, 0), QString("u2.txt"));
        QCOMPARE(cell(many.updatedTable(), 1, 1), QDir(folder).absolutePath());
        QCOMPARE(rows(many.deletedTable()), 2);
        QCOMPARE(cell(many.deletedTable(), 0, 0), QString("<b>d1</b>"));
        QCOMPARE(cell(many.deletedTable(), 0, 1), QString("/p/<b>d1</b>"));
        for (const QTableView* table : {many.updatedTable(), many.deletedTable()}) {
            QCOMPARE(table->model()->headerData(0, Qt::Horizontal).toString(), QString("Name"));
            QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), QString("Directory"));
            QVERIFY(table->verticalHeader()->isHidden());
            // Shown only: cells can be neither selected nor edited.
            QCOMPARE(table->model()->flags(table->model()->index(1, 1)), Qt::ItemFlags(Qt::ItemIsEnabled));
        }
        QVERIFY(many.findChildren<QLabel*>().size() == 2);
        QCOMPARE(many.findChildren<QLabel*>().first()->text(), FileModificationDialog::updatedFilesText(true));

        FileModificationDialog one({1}, {}, nullptr);
        QCOMPARE(one.findChildren<QLabel*>().size(), 1);
        QCOMPARE(one.findChildren<QLabel*>().first()->text(),
                 QString("The following file has been edited or replaced.\nDetails have been updated."));
        QCOMPARE(rows(one.updatedTable()), 1);
        QVERIFY(!one.deletedTable());

        FileModificationDialog onlyDeleted({}, deleted, nullptr);
        QVERIFY(!onlyDeleted.updatedTable());
        QCOMPARE(onlyDeleted.findChildren<QLabel*>().first()->text(), FileModificationDialog::deletedFilesText(true));
        QCOMPARE(cell(onlyDeleted.deletedTable(), 1, 1), QString("/p/d2"));

        // A file gone from disk since its update is listed as stored, with the files after
        // it: the notice asks the file system nothing (the update that reports a file has
        // just found it and repaired its paths).
        QVERIFY(QFile::remove(folder + "/u2.txt"));
        FileModificationDialog later({1, 2, 3}, {}, nullptr);
        QCOMPARE(rows(later.updatedTable()), 3);
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(cell(later.updatedTable(), row, 0), QString("u%1.txt").arg(row + 1));
            QCOMPARE(cell(later.updatedTable(), row, 1), QDir(folder).absolutePath());
        }
        // Rows not read before the database was closed and opened again are read no more:
        // the ids may now name other files.
        idList sameFile;
        for (int i = 0; i <= FileModificationDialog::readBatch; ++i)
            sameFile << 1;
        FileModificationDialog large(sameFile, {}, nullptr);
        base.db()->close();
        QCOMPARE(base.db()->open(base.path), int(Database::OpenSuccess));
        QCOMPARE(cell(large.updatedTable(), 0, 0), QString("u1.txt"));
        QCOMPARE(cell(large.updatedTable(), FileModificationDialog::readBatch, 0), QString());
        QCOMPARE(cell(large.updatedTable(), FileModificationDialog::readBatch, 1), QString());
        FileModificationDialog afterReopening({1}, {}, nullptr);
        QCOMPARE(cell(afterReopening.updatedTable(), 0, 0), QString("u1.txt"));

        // A file that the database no longer holds, or an internal one, has an empty row.
        run(base.db(), "DELETE FROM files WHERE file_id=3;");
        FileModificationDialog withoutRecord({1, 3}, {}, nullptr);
        QCOMPARE(rows(withoutRecord.updatedTable()), 2);
        QCOMPARE(cell(withoutRecord.updatedTable(), 0, 0), QString("u1.txt"));
        QCOMPARE(cell(withoutRecord.updatedTable(), 1, 0), QString());
        QCOMPARE(cell(withoutRecord.updatedTable(), 1, 1), QString());
    }

    // The notice reads the names and paths of the updated files a batch per statement, each
    // batch when one of its rows is first asked for, and nothing per file; it shows every file
    // in list order.
    void noticeReadsPathsInBatches_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("oneGone");
        QTest::newRow("one file") << 1 << false;
        QTest::newRow("three batches") << 2 * FileModificationDialog::readBatch + 1 << false;
        QTest::newRow("three batches, one file gone from disk") << 2 * FileModificationDialog::readBatch + 1 << true;
    }
    void noticeReadsPathsInBatches()
    {
        QFETCH(int, files);
        QFETCH(bool, oneGone);
        const QString folder = base.folder("batches");
        const QDir databaseFolder = QFileInfo(base.path).absoluteDir();
        run(base.db(), "DELETE FROM files;");
        run(base.db(), "DELETE FROM file_paths;");
        idList ids;
        // Listed from the last id down, so that list order is not the order of the rows.
        for (id f = id(files); f >= 1; --f) {
            const QString path = folder + QString("/b%1.txt").arg(f);
            QVERIFY(writeFile(path, "x"));
            QVERIFY(addExternal(base.db(), f, path, databaseFolder.relativeFilePath(path), 1, 0));
            ids << f;
        }
        if (oneGone)
            QVERIFY(QFile::remove(folder + QString("/b%1.txt").arg(files / 2)));
        const quint64 before = Database::statementsRunInThisThread();
        FileModificationDialog notice(ids, {}, nullptr);
        // Made, the notice has read the first batch at most: the widths of its columns are
        // measured on its first rows.
        QVERIFY(Database::statementsRunInThisThread() - before <= 1);
        const auto* model = qobject_cast<const FileListTableModel*>(notice.updatedTable()->model());
        QVERIFY(model);
        QVERIFY(model->rowsRead() <= FileModificationDialog::readBatch);
        // The last row, asked for first, reads its own batch alone.
        QCOMPARE(cell(notice.updatedTable(), files - 1, 0), QString("b1.txt"));
        QVERIFY(model->rowsRead() <= FileModificationDialog::readBatch + 1);
        // Looked at whole, the list has cost a statement per batch.
        QCOMPARE(rows(notice.updatedTable()), files);
        for (int row = 0; row < files; ++row) {
            QCOMPARE(cell(notice.updatedTable(), row, 0), QString("b%1.txt").arg(files - row));
            QCOMPARE(cell(notice.updatedTable(), row, 1), QDir(folder).absolutePath());
        }
        QCOMPARE(model->rowsRead(), files);
        const quint64 statements = Database::statementsRunInThisThread() - before;
        const quint64 batches = quint64((files + FileModificationDialog::readBatch - 1) / FileModificationDialog::readBatch);
        QVERIFY2(statements <= batches, qPrintable(QString("%1 statements for %2 files").arg(statements).arg(files)));
    }

    // The widths of the updated files' columns follow the first rows, not every row: a long
    // name among them widens its column, one further down does not.
    void noticeWidthsFollowTheFirstRows_data()
    {
        QTest::addColumn<int>("longRow");
        QTest::addColumn<bool>("widened");
        QTest::newRow("first row") << 0 << true;
        QTest::newRow("last row measured") << FileModificationDialog::widthSample - 1 << true;
        QTest::newRow("first row not measured") << FileModificationDialog::widthSample << false;
        QTest::newRow("last row") << 3 * FileModificationDialog::widthSample - 1 << false;
    }
    void noticeWidthsFollowTheFirstRows()
    {
        QFETCH(int, longRow);
        QFETCH(bool, widened);
        const int files = 3 * FileModificationDialog::widthSample;
        run(base.db(), "DELETE FROM files;");
        run(base.db(), "DELETE FROM file_paths;");
        idList ids;
        for (id f = 1; f <= id(files); ++f) {
            QVERIFY(addExternal(base.db(), f, QString("/stored/n%1.txt").arg(f % 10), QString("n%1.txt").arg(f % 10), 1, 0));
            ids << f;
        }
        int plainWidth = 0;
        {
            FileModificationDialog plain(ids, {}, nullptr);
            plainWidth = plain.updatedTable()->columnWidth(0);
        }
        QVERIFY(plainWidth > 0);
        run(base.db(), "UPDATE files SET file_name=? WHERE file_id=?;", {QString(200, QLatin1Char('w')), longRow + 1});
        FileModificationDialog notice(ids, {}, nullptr);
        QCOMPARE(cell(notice.updatedTable(), longRow, 0), QString(200, QLatin1Char('w')));
        if (widened)
            QVERIFY(notice.updatedTable()->columnWidth(0) > plainWidth);
        else
            QCOMPARE(notice.updatedTable()->columnWidth(0), plainWidth);
    }

    // The update of changed files repairs each file's stored paths before it reports the
    // file, so that the notice, which asks the file system nothing, shows where each file
    // is; a file that the update cannot find is an error and is not listed.
    void noticeShowsThePathsTheUpdateRepaired_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("absolute path stale") << "absolute";
        QTest::newRow("relative path stale") << "relative";
        QTest::newRow("file gone from disk") << "gone";
    }
    void noticeShowsThePathsTheUpdateRepaired()
    {
        QFETCH(QString, change);
        Database* db = base.db();
        const QString folder = base.folder("repaired");
        const QDir databaseFolder = QFileInfo(base.path).absoluteDir();
        run(db, "DELETE FROM files;");
        run(db, "DELETE FROM file_paths;");
        const QStringList paths = {folder + "/kept.txt", folder + "/special.txt"};
        for (id f = 1; f <= 2; ++f) {
            const QString path = paths.at(int(f) - 1);
            QVERIFY(writeFile(path, "before"));
            QVERIFY(addExternal(db, f, path, databaseFolder.relativeFilePath(path), 6, 0));
            QVERIFY(writeFile(path, "after, longer"));
        }
        if (change == "absolute")
            QVERIFY(run(db, "UPDATE file_paths SET path=? WHERE path_id=1000002;", {QString("/nowhere/special.txt")}));
        else if (change == "relative")
            QVERIFY(run(db, "UPDATE file_paths SET rel_path=? WHERE path_id=1000002;", {QString("nowhere/special.txt")}));
        else
            QVERIFY(QFile::remove(paths.at(1)));

        MiscOperationThread thread;
        QSignalSpy notice(&thread, &MiscOperationThread::updatedFiles);
        QSignalSpy errors(&thread, &FileOperationThread::error);
        thread.updateFromExternalFiles({1, 2}, {});
        QVERIFY(notice.wait(20000));
        QTRY_VERIFY(!thread.busy());
        const idList updated = notice.first().at(0).value<idList>();
        const bool gone = change == "gone";
        QCOMPARE(updated, gone ? idList{1} : idList({1, 2}));
        QCOMPARE(errors.count(), gone ? 1 : 0);

        const quint64 before = Database::statementsRunInThisThread();
        FileModificationDialog dialog(updated, {}, nullptr);
        QVERIFY(Database::statementsRunInThisThread() - before <= 1);
        QCOMPARE(rows(dialog.updatedTable()), updated.size());
        for (int row = 0; row < updated.size(); ++row) {
            QCOMPARE(cell(dialog.updatedTable(), row, 0), QFileInfo(paths.at(row)).fileName());
            QCOMPARE(cell(dialog.updatedTable(), row, 1), QDir(folder).absolutePath());
        }
        if (!gone) {
            QCOMPARE(db->getAbsoluteFilePath(2), QDir(folder).absoluteFilePath("special.txt"));
            QCOMPARE(db->getRelativeFilePath(2), databaseFolder.relativeFilePath(paths.at(1)));
        }
    }

    void noticeCheckBox()
    {
        QSettings().setValue("PreferencesDialog/adviseOfModifiedFiles", true);
        {
            FileModificationDialog d({}, {{"a", "/a"}}, nullptr);
            d.dontTellAgain()->setChecked(true);
            d.reject();
        }
        QCOMPARE(QSettings().value("PreferencesDialog/adviseOfModifiedFiles").toBool(), true);
        FileModificationDialog d({}, {{"a", "/a"}}, nullptr);
        d.dontTellAgain()->setChecked(true);
        d.accept();
        QCOMPARE(QSettings().value("PreferencesDialog/adviseOfModifiedFiles").toBool(), false);
    }

    // The folder itself beats its subfolders; the first subfolder of the walk beats later
    // ones; a file of the right name but another size is not taken; two missing files of one
    // name and size never get the same path.
    void folderSearch()
    {
        QTemporaryDir root;
        const QString a = root.filePath("A");
        QVERIFY(writeFile(a + "/x.txt", "12345"));
        QVERIFY(writeFile(a + "/sub/x.txt", "12345"));
        QVERIFY(writeFile(a + "/a1/deep/y.txt", "123"));
        QVERIFY(writeFile(a + "/b2/y.txt", "123"));
        QVERIFY(writeFile(a + "/s.txt", "1"));         // same name, other size than 4
        QVERIFY(writeFile(a + "/zz/s.txt", "1234"));  // the right size
        QVERIFY(writeFile(a + "/t1/same.txt", "ab"));
        QVERIFY(writeFile(a + "/t2/same.txt", "ab"));
        addMissing({{"x.txt", 5}, {"y.txt", 3}, {"s.txt", 4}, {"same.txt", 2}, {"same.txt", 2}, {"same.txt", 2}});
        FileLocationDialog dialog({1, 2, 3, 4, 5, 6}, nullptr);
        dialog.addFolder(a);
        const QHash<id, QString> found = dialog.foundFilePaths();
        QCOMPARE(found.value(1), QDir(a).absoluteFilePath("x.txt"));
        QCOMPARE(found.value(2), QDir(a).absoluteFilePath("a1/deep/y.txt"));
        QCOMPARE(found.value(3), QDir(a).absoluteFilePath("zz/s.txt"));
        QCOMPARE(QSet<QString>({found.value(4), found.value(5)}),
                 QSet<QString>({QDir(a).absoluteFilePath("t1/same.txt"), QDir(a).absoluteFilePath("t2/same.txt")}));
        QVERIFY(!found.contains(6));
        QCOMPARE(dialog.missingFileList()->item(5)->isHidden(), false);
    }

    // A file of exactly that name, in the folder itself; never a folder, and never a name
    // that reaches into another folder.
    void folderContainsFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("contains");
        QTest::newRow("a file") << "x.txt" << true;
        QTest::newRow("a hidden file") << ".hidden" << true;
        QTest::newRow("another letter case") << "X.txt" << false;
        QTest::newRow("a folder of that name") << "folder.txt" << false;
        QTest::newRow("in a subfolder only") << "deep.txt" << false;
        QTest::newRow("not there") << "y.txt" << false;
        QTest::newRow("a name with a folder part") << "sub/deep.txt" << false;
        QTest::newRow("a name reaching out") << "../outside.txt" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("the folder itself") << "." << false;
    }
    void folderContainsFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, contains);
        QTemporaryDir root;
        const QString folder = root.filePath("F");
        QVERIFY(writeFile(folder + "/x.txt", "1"));
        QVERIFY(writeFile(folder + "/.hidden", "1"));
        QVERIFY(QDir().mkpath(folder + "/folder.txt"));
        QVERIFY(writeFile(folder + "/sub/deep.txt", "1"));
        QVERIFY(writeFile(root.filePath("outside.txt"), "1"));
        QCOMPARE(FileLocationDialog::folderContainsFile(name, folder), contains);
    }

    // The subfolders of the candidate's folder, depth first: a subfolder's own files, then its
    // subfolders, then its next sibling; the first file that fits wins; the folder's own file
    // is not a find of the subfolders.
    void findFileInSubfolders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("unfit");
        QTest::addColumn<QString>("found"); // relative to the folder; empty: none
        QTest::newRow("the first subfolder") << "x.txt" << QStringList() << "a/x.txt";
        QTest::newRow("its own subfolder before its sibling") << "x.txt" << QStringList{"a/x.txt"} << "a/deep/x.txt";
        QTest::newRow("then the sibling") << "x.txt" << QStringList{"a/x.txt", "a/deep/x.txt"} << "b/x.txt";
        QTest::newRow("none fits") << "x.txt" << QStringList{"a/x.txt", "a/deep/x.txt", "b/x.txt"} << "";
        QTest::newRow("only in the folder itself") << "own.txt" << QStringList() << "";
        QTest::newRow("deep down") << "y.txt" << QStringList() << "b/c/d/y.txt";
        QTest::newRow("a folder of that name is no file") << "dir.txt" << QStringList() << "";
        QTest::newRow("nowhere") << "z.txt" << QStringList() << "";
    }
    void findFileInSubfolders()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, unfit);
        QFETCH(QString, found);
        QTemporaryDir root;
        const QDir folder(root.filePath("F"));
        for (const char* file : {"x.txt", "own.txt", "a/x.txt", "a/deep/x.txt", "b/x.txt", "b/c/d/y.txt"})
            QVERIFY(writeFile(folder.filePath(file), "1"));
        QVERIFY(QDir().mkpath(folder.filePath("a/dir.txt")));
        FileLocationDialog dialog({}, nullptr);
        QStringList tried;
        const QString result = dialog.findFileInSubfolders(folder.filePath(name), [&](const QString& path) {
            tried << folder.relativeFilePath(path);
            return !unfit.contains(folder.relativeFilePath(path));
        });
        QCOMPARE(result, found.isEmpty() ? QString() : folder.absoluteFilePath(found));
        // Every file of that name before the find was tried, in walk order, and none after it.
        if (!found.isEmpty())
            QCOMPARE(tried.last(), found);
        QCOMPARE(tried.mid(0, unfit.size()), unfit);
    }

    // A stored name with folder parts never leads the search out of the added folder or
    // into a subfolder of its choice.
    void aStoredNameNeverChoosesAFolder()
    {
        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath("outside.txt"), "12345"));
        QVERIFY(writeFile(root.filePath("B/outside.txt"), "12345"));
        QVERIFY(writeFile(root.filePath("A/sub/x.txt"), "12345"));
        QVERIFY(writeFile(root.filePath("A/sub/deeper/x.txt"), "12345"));
        addMissing({{"a.txt", 5}, {"b.txt", 5}});
        QVERIFY(!base.db()
                     ->query("UPDATE files SET file_name=? WHERE file_id=1;", true, {QString("../outside.txt")})
                     .lastError()
                     .isValid());
        QVERIFY(!base.db()
                     ->query("UPDATE files SET file_name=? WHERE file_id=2;", true, {QString("sub/x.txt")})
                     .lastError()
                     .isValid());
        FileLocationDialog dialog({1, 2}, nullptr);
        dialog.addFolder(root.filePath("A"));
        QCOMPARE(dialog.foundFilePaths(), (QHash<id, QString>()));
    }

    // The folder added last wins; removing a folder takes back what it found; Ok writes the
    // found paths (and new names of files located by hand); Cancel writes nothing.
    void foldersAndWriting()
    {
        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath("A/x.txt"), "12345"));
        QVERIFY(writeFile(root.filePath("B/x.txt"), "12345"));
        QVERIFY(writeFile(root.filePath("B/y.txt"), "123"));
        QVERIFY(writeFile(root.filePath("hand/renamed.txt"), "zz"));
        addMissing({{"x.txt", 5}, {"y.txt", 3}, {"z.txt", 2}});
        MissingFiles::instance()->addFiles({1, 2, 3});
        {
            FileLocationDialog cancelled({1, 2, 3}, nullptr);
            cancelled.addFolder(root.filePath("A"));
            cancelled.reject();
        }
        QCOMPARE(storedPath(1), QString("/nonexistent/old/x.txt"));

        FileLocationDialog dialog({1, 2, 3}, nullptr);
        QVERIFY(!dialog.removeButton()->isEnabled());
        dialog.addFolder(root.filePath("A"));
        dialog.addFolder(root.filePath("B"));
        QCOMPARE(dialog.foundFilePaths().value(1), QDir(root.filePath("B")).absoluteFilePath("x.txt"));
        dialog.selectFolder(0); // A: it had found x.txt too
        QVERIFY(dialog.removeButton()->isEnabled());
        dialog.removeButton()->click();
        QVERIFY(!dialog.foundFilePaths().contains(1));
        QVERIFY(dialog.foundFilePaths().contains(2));
        QCOMPARE(dialog.folderListWidget()->count(), 1);
        dialog.locateFile(3, root.filePath("hand/renamed.txt"));
        dialog.selectFolder(0);
        dialog.removeButton()->click();
        QCOMPARE(dialog.foundFilePaths().keys().size(), 1); // y.txt taken back, the hand-located file stays
        dialog.addFolder(root.filePath("B"));
        dialog.accept();
        QCOMPARE(dialog.remainingFileIds(), idList{});
        QCOMPARE(storedPath(1), QDir(root.filePath("B")).absoluteFilePath("x.txt"));
        QCOMPARE(storedPath(3), QDir(root.filePath("hand")).absoluteFilePath("renamed.txt"));
        QCOMPARE(base.db()->getFileName(3), QString("renamed.txt"));
        QVERIFY(!MissingFiles::instance()->contains(1));
        QVERIFY(!MissingFiles::instance()->contains(3));
    }

    void deleteRemainingLinks()
    {
        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath("A/x.txt"), "12345"));
        addMissing({{"x.txt", 5}, {"gone.txt", 3}});
        FileLocationDialog dialog({1, 2}, nullptr);
        dialog.addFolder(root.filePath("A"));
        dialog.accept();
        QCOMPARE(dialog.remainingFileIds(), idList{2});
        FileLocationDialog ok({2}, nullptr);
        ok.findChildren<QPushButton*>();
        for (QPushButton* b : ok.findChildren<QPushButton*>())
            if (b->text() == "Ok")
                b->click();
        QCOMPARE(ok.remainingFileIds(), idList{});
    }
};

TOVIK_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
