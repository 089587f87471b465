// The External Files dock: which items take drops, which drags it accepts, and files of the
// database dropped on one of its folders extracted there.

#include <QDir>
#include <QDockWidget>
#include <QFileSystemModel>
#include <QMimeData>
#include <QSortFilterProxyModel>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QtTest>
#include <sys/inotify.h>
#include <sys/time.h>
#include <unistd.h>

#include "adding/filewriter.h"
#include "app/externalfilemodel.h"
#include "app/externalfileview.h"
#include "app/mainwindow.h"
#include "database/database.h"
#include "fileops/miscoperationthread.h"
#include "files/fileviewsupport.h"
#include "databasefixture.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

const QList<QByteArray> contents{"first stored file", "second", "the third stored file"};

// A local database holding three internal files, one block each.
QString makeDatabase(const QString& folder)
{
    DatabaseFixture db(folder + QStringLiteral("/external.tov"));
    bool ok = db.ok();
    for (int f = 1; ok && f <= contents.size(); ++f) {
        const QByteArray& bytes = contents.at(f - 1);
        ok = db.addFile(DatabaseFixture::File(QStringLiteral("file%1.txt").arg(f))
                            .withId(id(f))
                            .withContents(bytes)
                            .withChecksum(FileWriter::checksumOf(bytes)))
             != 0;
    }
    db.close();
    return ok ? db.path() : QString();
}

// Sends a drag event to the view's viewport and tells whether the view accepted it.
bool accepted(ExternalFileView* view, QDropEvent&& event)
{
    QCoreApplication::sendEvent(view->viewport(), &event);
    return event.isAccepted();
}

// Asks the file system as the program does, and notes every path asked about.
class RecordingStatReader : public FileStatReader
{
public:
    Facts read(const QString& path) const override
    {
        QMutexLocker locker(&lock);
        asked << path;
        locker.unlock();
        return FileStatReader::read(path);
    }
    QStringList takeAsked()
    {
        QMutexLocker locker(&lock);
        return std::exchange(asked, QStringList());
    }

private:
    mutable QMutex lock;
    mutable QStringList asked;
};

bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

bool setModified(const QString& path, const QDateTime& when)
{
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(when.toSecsSinceEpoch());
    times[0].tv_usec = times[1].tv_usec = 0;
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// The External Files tree of one folder, as the window builds it.
struct Tree {
    ExternalFileModel model;
    QSortFilterProxyModel proxy;
    ExternalFileView view{nullptr};

    Tree(const QString& folder, std::shared_ptr<const FileStatReader> reader = nullptr)
        : model(nullptr, std::move(reader))
    {
        model.setRootPath(folder);
        proxy.setSourceModel(&model);
        view.setModel(&proxy);
        view.setRootIndex(proxy.mapFromSource(model.index(folder)));
        view.sortByColumn(0, Qt::AscendingOrder);
    }
    QModelIndex row(const QString& path, int column = 0) const
    {
        return proxy.mapFromSource(model.index(path, column));
    }
    QString shown(const QString& path, int column) const { return row(path, column).data().toString(); }
};

} // namespace

class TestExternalFiles : public WindowTestCase
{
    Q_OBJECT

private slots:
    void flagsFollowTheKindOfItem()
    {
        ExternalFileModel model(nullptr);
        QDir(dir.path()).mkpath(QStringLiteral("folder"));
        QFile file(dir.filePath(QStringLiteral("plain.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(int(model.flags(model.index(dir.filePath(QStringLiteral("folder"))))), 45);
        QCOMPARE(int(model.flags(model.index(file.fileName()))), 37);
        QCOMPARE(int(model.flags(QModelIndex())), 37);
    }

    // A file that grows in place shows its size and date of now while it is in sight, asked
    // of the file system without opening the file: the view asks again every so often while
    // it is shown, and at once when it is shown again after the file changed out of sight.
    void filesInSightShowTheirSizeOfNow_data()
    {
        QTest::addColumn<bool>("hiddenWhileWritten");
        QTest::addColumn<int>("refreshInterval");
        QTest::newRow("written while in sight") << false << int(ExternalFileView::defaultRefreshInterval);
        // An interval far longer than any wait below: only the showing can ask again.
        QTest::newRow("written while hidden") << true << 3600 * 1000;
    }
    void filesInSightShowTheirSizeOfNow()
    {
        QFETCH(bool, hiddenWhileWritten);
        QFETCH(int, refreshInterval);
        const QString folder = dir.filePath(QStringLiteral("growing %1").arg(hiddenWhileWritten));
        QVERIFY(QDir().mkpath(folder));
        const QString log = QDir(folder).filePath(QStringLiteral("growing.log"));
        QVERIFY(writeFile(log, QByteArray(521, 'a')));
        const QDateTime before(QDate(2020, 1, 2), QTime(3, 4));
        QVERIFY(setModified(log, before));

        Tree tree(folder);
        tree.view.setRefreshInterval(refreshInterval);
        tree.view.resize(700, 300);
        tree.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree.view));
        const QLocale locale = QLocale::system();
        QTRY_COMPARE_WITH_TIMEOUT(tree.shown(log, 1), locale.formattedDataSize(521), 30000);
        QCOMPARE(tree.shown(log, 3), locale.toString(before, QLocale::ShortFormat));
        if (hiddenWhileWritten)
            tree.view.hide();

        // Written to as a log is: the folder hears nothing of it.
        QVERIFY(writeFile(log, QByteArray(44 * 1024 - 521, 'b'), QIODevice::Append));
        const QDateTime after = QFileInfo(log).lastModified();
        QVERIFY(after > before);
        // Nothing opens the file from here on.
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(log).constData(), IN_OPEN) >= 0);
        if (hiddenWhileWritten) {
            tree.view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&tree.view));
        }
        // The view asks again by itself.
        QTRY_COMPARE_WITH_TIMEOUT(tree.shown(log, 1), locale.formattedDataSize(44 * 1024), 30000);
        QCOMPARE(tree.shown(log, 3), locale.toString(after, QLocale::ShortFormat));
        char events[4096];
        const ssize_t opened = ::read(watch, events, sizeof events);
        ::close(watch);
        QCOMPARE(opened, ssize_t(-1));
    }

    // A folder in sight shows its date of now: a file made in it changes the folder's date,
    // and the folder that lists it hears nothing of that.
    void foldersInSightShowTheirDateOfNow()
    {
        const QString folder = dir.filePath(QStringLiteral("dated"));
        const QString inner = QDir(folder).filePath(QStringLiteral("inner"));
        QVERIFY(QDir().mkpath(inner));
        const QDateTime before(QDate(2020, 1, 2), QTime(3, 14, 1));
        QVERIFY(setModified(inner, before));

        Tree tree(folder);
        tree.view.setRefreshInterval(ExternalFileView::defaultRefreshInterval);
        tree.view.resize(700, 300);
        tree.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree.view));
        const QLocale locale = QLocale::system();
        QTRY_COMPARE_WITH_TIMEOUT(tree.shown(inner, 3), locale.toString(before, QLocale::ShortFormat), 30000);
        const QString sizeShown = tree.shown(inner, 1);

        QVERIFY(writeFile(QDir(inner).filePath(QStringLiteral("new.txt")), "made later"));
        const QDateTime after = QFileInfo(inner).lastModified();
        QVERIFY(after.date() > before.date());
        // The view asks again by itself; the folder's size column stays the model's own.
        QTRY_COMPARE_WITH_TIMEOUT(tree.shown(inner, 3), locale.toString(after, QLocale::ShortFormat), 30000);
        QCOMPARE(tree.shown(inner, 1), sizeShown);
    }

    // Only the files of the rows in sight are asked about, and none while the tree is hidden.
    void onlyRowsInSightAreAsked_data()
    {
        QTest::addColumn<bool>("scrolledToEnd");
        QTest::newRow("top of the folder") << false;
        QTest::newRow("end of the folder") << true;
    }
    void onlyRowsInSightAreAsked()
    {
        QFETCH(bool, scrolledToEnd);
        const QString folder = dir.filePath(QStringLiteral("many %1").arg(scrolledToEnd));
        QVERIFY(QDir().mkpath(folder));
        QStringList all;
        for (int f = 0; f < 300; ++f) {
            all << QDir(folder).filePath(QStringLiteral("f%1.txt").arg(f, 3, 10, QLatin1Char('0')));
            QVERIFY(writeFile(all.last(), "x"));
        }
        auto reader = std::make_shared<RecordingStatReader>();
        Tree tree(folder, reader);
        tree.view.setRefreshInterval(0);
        tree.view.resize(500, 250);
        tree.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree.view));
        QTRY_COMPARE_WITH_TIMEOUT(tree.proxy.rowCount(tree.view.rootIndex()), 300, 30000);
        if (scrolledToEnd)
            tree.view.scrollToBottom();
        QSignalSpy refreshed(&tree.model, &ExternalFileModel::filesRefreshed);
        QCOMPARE(reader->takeAsked(), QStringList());
        tree.view.refreshFilesInSight();
        QVERIFY(refreshed.wait(10000));
        const QStringList asked = reader->takeAsked();
        const QRect area = tree.view.viewport()->rect();
        QStringList inSight;
        for (const QString& path : qAsConst(all))
            if (tree.view.visualRect(tree.row(path)).intersects(area))
                inSight << path;
        QVERIFY(!inSight.isEmpty());
        QVERIFY(inSight.contains(scrolledToEnd ? all.last() : all.first()));
        QCOMPARE(QSet<QString>(asked.cbegin(), asked.cend()), QSet<QString>(inSight.cbegin(), inSight.cend()));

        // Hidden, the tree asks nothing: only the file asked for here is asked about.
        tree.view.hide();
        refreshed.clear();
        tree.view.refreshFilesInSight();
        tree.model.refreshFiles({all.at(150)});
        QVERIFY(refreshed.wait(10000));
        QCOMPARE(reader->takeAsked(), QStringList{all.at(150)});
    }

    void filesOfTheDatabaseDroppedOnAFolderAreExtractedThere()
    {
        const QString path = makeDatabase(dir.path());
        QVERIFY(!path.isEmpty());
        const QString folder = QDir::home().filePath(QStringLiteral("dropped here"));
        QVERIFY(QDir().mkpath(folder));
        const QString plain = QDir::home().filePath(QStringLiteral("plain.txt"));
        QFile file(plain);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        Window w(path);
        auto* view = w.window->findChild<ExternalFileView*>();
        QVERIFY(view);
        QCOMPARE(view->parentWidget()->objectName(), QStringLiteral("externalFileDock"));
        view->parentWidget()->show();
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(view->model());
        QVERIFY(proxy);
        auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
        QVERIFY(files);
        // The tree starts at the home folder.
        QCOMPARE(files->filePath(proxy->mapToSource(view->rootIndex())), QDir::homePath());
        // A row takes drops once the model knows it for a folder: the file-system model makes
        // a row for a path at once and learns what it is from its gatherer thread later.
        QTRY_VERIFY_WITH_TIMEOUT(files->isDir(files->index(folder)), 30000);
        // The rows may still be sorted anew as the rest of the folder arrives.
        const QPersistentModelIndex folderRow = proxy->mapFromSource(files->index(folder));
        const QPersistentModelIndex fileRow = proxy->mapFromSource(files->index(plain));
        QVERIFY(folderRow.isValid() && fileRow.isValid());
        view->scrollTo(folderRow);
        QTRY_VERIFY(view->visualRect(folderRow).isValid() && view->visualRect(fileRow).isValid());
        // No event is handled from here to the drop: the rows stay where they are now.
        const QPoint onFolder = view->visualRect(folderRow).center();
        const QPoint onFile = view->visualRect(fileRow).center();

        QMimeData ids;
        ids.setData(QStringLiteral("tovik/fileID-list"), FileViewSupport::fileIdPayload(idList{1, 2, 3}));
        QMimeData paths;
        paths.setUrls({QUrl::fromLocalFile(plain)});
        const auto enter = [](const QPoint& at, QMimeData* data) {
            return QDragEnterEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        };
        const auto move = [](const QPoint& at, QMimeData* data) {
            return QDragMoveEvent(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        };
        // Files of the system are refused at the door; file ids only over a folder.
        QVERIFY(!accepted(view, enter(onFolder, &paths)));
        QVERIFY(accepted(view, enter(onFolder, &ids)));
        QVERIFY(!accepted(view, move(onFile, &ids)));
        QVERIFY(accepted(view, move(onFolder, &ids)));
        QCOMPARE(view->currentIndex(), QModelIndex(folderRow));

        QVERIFY(accepted(view, QDropEvent(onFolder, Qt::CopyAction, &ids, Qt::LeftButton, Qt::NoModifier)));
        for (int f = 1; f <= contents.size(); ++f) {
            const QString written = QDir(folder).filePath(QStringLiteral("file%1.txt").arg(f));
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(written).size() == contents.at(f - 1).size(), 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!w.window->operationThread()->busy(), 30000);
        QStringList expected{QStringLiteral("file1.txt"), QStringLiteral("file2.txt"), QStringLiteral("file3.txt")};
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), expected);
        for (int f = 1; f <= contents.size(); ++f) {
            QFile out(QDir(folder).filePath(QStringLiteral("file%1.txt").arg(f)));
            QVERIFY(out.open(QIODevice::ReadOnly));
            QCOMPARE(out.readAll(), contents.at(f - 1));
        }
        // The extraction ends with a word on what it did, and asks nothing.
        QTRY_COMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().icon, QMessageBox::Information);
        QCOMPARE(prompter->all().first().text,
                 QStringLiteral("3 file(s) extracted into %1.").arg(QDir::toNativeSeparators(folder)));
        // A drop on a file extracts nothing.
        QVERIFY(!accepted(view, QDropEvent(onFile, Qt::CopyAction, &ids, Qt::LeftButton, Qt::NoModifier)));
    }
};

TOVIK_TEST_MAIN(TestExternalFiles)
#include "tst_externalfiles.moc"
