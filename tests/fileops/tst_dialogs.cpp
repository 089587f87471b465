#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableWidget>
#include <QtTest>

#include "fileopsfixture.h"
#include "fileops/filelocationdialog.h"
#include "fileops/filemodificationdialog.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/fileoperationthread.h"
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
        QCOMPARE(many.updatedTable()->rowCount(), 3);
        QCOMPARE(many.updatedTable()->item(1, 0)->text(), QString("u2.txt"));
        QCOMPARE(many.updatedTable()->item(1, 1)->text(), QDir(folder).absolutePath());
        QCOMPARE(many.deletedTable()->item(0, 1)->text(), QString("/p/<b>d1</b>"));
        QCOMPARE(many.deletedTable()->item(0, 0)->flags(), Qt::ItemIsEnabled);
        QVERIFY(many.findChildren<QLabel*>().size() == 2);
        QCOMPARE(many.findChildren<QLabel*>().first()->text(), FileModificationDialog::updatedFilesText(true));

        FileModificationDialog one({1}, {}, nullptr);
        QCOMPARE(one.findChildren<QLabel*>().size(), 1);
        QCOMPARE(one.findChildren<QLabel*>().first()->text(),
                 QString("The following file has been edited or replaced.\nDetails have been updated."));
        QVERIFY(!one.deletedTable());

        // A file that cannot be found any more ends the filling at its row.
        QVERIFY(QFile::remove(folder + "/u2.txt"));
        FileModificationDialog broken({1, 2, 3}, {}, nullptr);
        QVERIFY(broken.updatedTable()->item(0, 0));
        QVERIFY(!broken.updatedTable()->item(1, 0));
        QVERIFY(!broken.updatedTable()->item(2, 0));
    }

    // The notice reads the names and paths of the updated files a batch per statement; only
    // a file whose stored path leads nowhere has its paths repaired, in statements of its own.
    void noticeReadsPathsInBatches_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<bool>("oneMoved");
        QTest::newRow("one file") << 1 << false;
        QTest::newRow("three batches") << 2 * FileModificationDialog::readBatch + 1 << false;
        QTest::newRow("three batches, one path stale") << 2 * FileModificationDialog::readBatch + 1 << true;
    }
    void noticeReadsPathsInBatches()
    {
        QFETCH(int, files);
        QFETCH(bool, oneMoved);
        const QString folder = base.folder("batches");
        const QDir databaseFolder = QFileInfo(base.path).absoluteDir();
        run(base.db(), "DELETE FROM files;");
        run(base.db(), "DELETE FROM file_paths;");
        idList ids;
        for (id f = 1; f <= id(files); ++f) {
            const QString path = folder + QString("/b%1.txt").arg(f);
            QVERIFY(writeFile(path, "x"));
            QVERIFY(addExternal(base.db(), f, path, databaseFolder.relativeFilePath(path), 1, 0));
            ids << f;
        }
        const id moved = id(files);
        if (oneMoved)
            run(base.db(), QString("UPDATE file_paths SET path='/nowhere/b%1.txt' WHERE path_id=%2;")
                               .arg(moved)
                               .arg(1000000 + moved));
        const quint64 before = Database::statementsRunInThisThread();
        FileModificationDialog notice(ids, {}, nullptr);
        const quint64 statements = Database::statementsRunInThisThread() - before;
        const quint64 batches = quint64((files + FileModificationDialog::readBatch - 1) / FileModificationDialog::readBatch);
        QVERIFY2(statements <= batches + (oneMoved ? 4 : 0),
                 qPrintable(QString("%1 statements for %2 files").arg(statements).arg(files)));
        QCOMPARE(notice.updatedTable()->rowCount(), files);
        for (int row = 0; row < files; ++row) {
            QVERIFY(notice.updatedTable()->item(row, 0));
            QCOMPARE(notice.updatedTable()->item(row, 0)->text(), QString("b%1.txt").arg(row + 1));
            QCOMPARE(notice.updatedTable()->item(row, 1)->text(), QDir(folder).absolutePath());
        }
        if (oneMoved)
            QCOMPARE(base.db()->getAbsoluteFilePath(moved), QDir(folder).absoluteFilePath(QString("b%1.txt").arg(moved)));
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
