// The other paths of a large selection in the real main window, on a local database and on a
// server: all N files shown are selected and dropped on a browsing node, dropped under the
// title bar's requirements, removed from a node, extracted, checked for changes on disk
// (modified, missing, found again) and transferred into the database; on a server, another
// program changes 20,000 files and this window follows. `bench_selectionpaths --help` says
// what is measured.
//
// Each database is made by this program (N linked files, real and small, in a folder of the
// work folder, and one tag); each run builds the main window in a fresh process, as the
// program does at its start, so no run inherits the caches of another.

#include <QApplication>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "adding/fileaddworker.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "database/databasemodificationmanager.h"
#include "fileops/filemodificationdialog.h"
#include "fileops/miscoperationthread.h"
#include "files/file.h"
#include "files/iconview.h"
#include "files/fileviewsupport.h"
#include "files/listview.h"
#include "files/missingfiles.h"
#include "mainwindowbench.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"
#include "tags/titlewidget.h"

namespace {

// Measures one main window through a fixed chain of large-selection actions, with a second role of
// the same executable, started with --other, standing in for another program on the server.
// pathActions prepares tags and a tree node, then hands an action and a completion condition to
// measureAction for each step. The steps share one window and one database, so their order
// matters: the files removed from the node are those an earlier drop put there, and the folder
// renamed away for one check is renamed back for the next. Signals of the background workers
// become counters and flags that the completion conditions read.
const char* const helpText = R"(bench_selectionpaths: the other paths of a large selection in the main window.

Usage: bench_selectionpaths [--files N,N...] [--local] [--server] [--work FOLDER]

  --files   the numbers of files (default 20000,100000).
  --local   a local database only; --server a server database only (the default is both
            where a server is given, else local). The server is the one that
            scripts/with-postgres.sh starts:
              scripts/with-postgres.sh build/bench/bench_selectionpaths --server
  --work    where the databases, the files and the extracted files go (default the
            system's temporary folder).

Each run starts the real main window offscreen on a database of N linked files and the tag
"bench tag", adds the tag "title tag" and a browsing node of "bench tag" under All files,
waits until all N files are shown, their records loaded and the modification check done,
then, in order (all N files of All files selected before each, unless said otherwise):
  otheruser    server only: another program tags 20,000 files with a new tag and commits;
               this window's check before an edit finds the change mark moved and reloads
               (until the top rows show the new tag).
  nodedrop     the selection dropped on the node of "bench tag" in the browsing tree, as a
               drag of the files does (until the rows show the tag).
  titledrop    "title tag" opened from the tag list (one file has it), the files of the
               selection handed to the shown file view's model as a drop of file ids
               (FileViewSupport::drop's call): they get the title bar's requirements and
               all N appear.
  noderemove   the node of "bench tag" opened, all its files selected, File > Remove from
               node (until every row is gone).
  extract      File > Extract into a new folder (runs in the background; until it ended).
  modified     every file rewritten on disk, then the modification check of the shown
               files (as after a query): all found modified, their records updated in
               the background and the notice of the updated files shown (closed at once);
               until the check and the updates ended (the number of files updated is
               printed as modified_files_updated with BENCH_ECHO, and the time from the
               check's first report of changed files until the last update ended as
               modified_update_ms).
  missing      the folder of the files renamed, then the check: all marked missing.
  found        the folder renamed back, then the check: none missing.
  internalise  File > Transfer to Internal (the adding worker copies each file into the
               database; until it ended and the rows show internal files).
For each: answered, the time from the action until the window's thread serves a zero timer
after the change is complete; stall, the longest gap between two ticks of a 5 ms timer of the
window's thread meanwhile (for background work: while it runs and at its end); held, the
time the action's own call held the window's thread (statements and all); statements, those
run on the window's thread; in statements, the time the window's thread spent in them
(beginning and committing transactions included). The window's thread is held too long where
the stall exceeds the time in statements by more than 100 ms.

Environment: BENCH_LIMIT_MS, how long an action is waited for (default 900000; answered is
-1 when it did not complete by then); BENCH_ECHO set, the figures also go to standard error
as they come; BENCH_SKIP, a comma-separated list of actions not run (e.g.
"extract,internalise"; noderemove is left out with nodedrop, and found needs missing).
)";

// Handed to the second process on its command line. With fewer files than this in the database,
// every file gets the tag.
const int otherUserFiles = 20000;

// The change of another program: a new tag, linked to the files with the highest ids, which
// the list shows at its top (the newest first), so that the change is seen at any count of files.
int otherUser(const QString& databaseName, int files)
{
    // Opens a connection of its own and leaves sharedDatabase alone, as this runs in the separate
    // process. Tag id 3 is fixed because ids 1 and 2 belong to the tags pathActions works with.
    Database db{DBSpecifier(serverDetails(databaseName))};
    if (!db.isOpen() || !db.beginTransaction())
        return 1;
    // Both inserts stand or fall together, and the second is not tried when the first failed. With
    // file ids 1 to 100000 and 20000 files asked for, the bound is 80000 and the ids 80001 to
    // 100000 are linked; a bound of zero or less takes in all files.
    const bool ok = db.query(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, "
                                            "created_by) VALUES (3, ?, ?, 1500000000, ?);"),
                             true, {QStringLiteral("other tag"), QString(), QStringLiteral("other")})
                        .isActive()
                    && db.query(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) SELECT file_id, 3 FROM files "
                                               "WHERE file_id > (SELECT max(file_id) FROM files) - ?;"),
                                true, {files})
                           .isActive();
    // The return value becomes the exit code of the process, which is how the measuring process
    // learns that the change did not happen.
    if (!ok) {
        db.rollback();
        return 1;
    }
    return db.commit() ? 0 : 1;
}

// Rewrites every file with a longer text, so that the check finds each modified.
bool rewriteFiles(const QString& folder, int count)
{
    // Numbers start at 1 and are padded to seven digits, as in "file 0000042.txt". The names must
    // be those the database links to: opening for writing creates a file that is not there, so a
    // wrong name would go unnoticed here and the check would find nothing modified.
    for (int f = 1; f <= count; ++f) {
        QFile file(QStringLiteral("%1/file %2.txt").arg(folder).arg(f, 7, 10, QLatin1Char('0')));
        const QByteArray contents = QByteArray("modified selection bench file ") + QByteArray::number(f) + '\n';
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
            return false;
    }
    return true;
}

// Plays a whole drag in Qt's order. An item view works out the place of the drop while it handles
// the move, so a drop event alone would not do. The events go to the viewport, which receives an
// item view's mouse and drag input, and sendEvent returns after handling, so events on the stack
// and the caller's data live long enough.
void sendDrop(QWidget* viewport, const QPoint& at, const QMimeData& data)
{
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    // A refusal is only reported. The measured action then waits for a change that does not come,
    // until its limit.
    if (!drop.isAccepted())
        std::fprintf(stderr, "a drop was refused\n");
}

int pathActions(MainWindow& window, StallMeter& stalls, int count)
{
    ContentsModel* contents = window.contentsModel();
    ListView* list = window.fileListView();
    TBtreeView* tree = window.browsingTreeView();
    TitleWidget* title = window.titleBar();
    MiscOperationThread* operations = window.operationThread();
    FileModificationChecker* checker = sharedFileModificationChecker;
    const bool server = !sharedDatabase->isLocal();
    // The folder is taken from the path stored with id 1, which relies on all linked files lying
    // in the same folder. Later steps rewrite and rename that folder.
    const QString filesFolder = QFileInfo(sharedDatabase->query(QStringLiteral("SELECT path FROM file_paths WHERE path_id=1;"))
                                              .value(0)
                                              .toString())
                                    .absolutePath();
    const int tagColumn = contents->columnOf(File::TagsKind);
    // A right number of rows does not yet mean a finished view: records may still be loading, and
    // announcements or removals may be waiting. The completion conditions for changed views
    // therefore combine the row count with this test.
    const auto settled = [&] {
        return !contents->loadingThread()->isRunning() && !contents->hasPendingAnnouncements()
            && !contents->removalPending();
    };
    // The rows at the top of the list, as the user sees them.
    const auto topRowsShow = [&](const char* tag, bool shown) {
        // Reads through the list's own model, so that row 0 is the first row shown. An empty list
        // counts as not showing the tag, whichever answer was asked for.
        QAbstractItemModel* model = list->model();
        const int rows = qMin(20, model->rowCount());
        if (rows == 0)
            return false;
        for (int row = 0; row < rows; ++row) {
            // Each row looked at must agree with what was asked; one row that differs settles it.
            // A list of 5 rows is judged by those 5.
            if (model->index(row, tagColumn).data().toString().contains(QLatin1String(tag)) != shown)
                return false;
        }
        return true;
    };
    const auto waitFor = [&](const char* what, const std::function<bool()>& done) {
        // The condition is asked once more after the wait, which tells an end by success from an
        // end by timeout.
        runEventsUntil(done, 600000);
        if (!done()) {
            std::fprintf(stderr, "waited in vain for %s\n", what);
            return false;
        }
        return true;
    };
    const auto showAllFiles = [&] {
        // Used between the actions to get back to a known view, since the previous one may have
        // left a tag or an emptied node open.
        tree->openAllFilesNode();
        return waitFor("all files", [&] { return contents->rowCount() == count && settled(); });
    };
    const auto selectAll = [&] {
        list->selectAll();
        // selectedRows(0) lists a row when all its columns are selected, so its size is the number
        // of files selected.
        return waitFor("the selection", [&] { return list->selectionModel()->selectedRows(0).size() == count; });
    };
    // Names are compared exactly and not trimmed: "extract, found" skips extract but not found. An
    // unset variable gives an empty list.
    const QStringList skipped = qEnvironmentVariable("BENCH_SKIP").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto measure = [&](const QString& name, const std::function<void()>& action,
                             const std::function<bool()>& complete) {
        if (skipped.contains(name))
            return;
        // A value that is not a number reads as 0, which leaves no time to wait.
        const qint64 limit =
            qEnvironmentVariableIsSet("BENCH_LIMIT_MS") ? qEnvironmentVariableIntValue("BENCH_LIMIT_MS") : 900000;
        measureAction(stalls, name, action, complete, limit);
    };
    // A counter rather than a flag, because several checks run in turn. Each step notes the value
    // before its own check and waits for a higher one.
    int checksEnded = 0;
    QObject::connect(checker, &FileModificationChecker::cycleFinished, [&] { ++checksEnded; });
    // The check reports changed files in parts; each part's update tells its files.
    int filesUpdated = 0;
    // The update of the changed records alone: from the check's first report of changed files
    // until the last update told its files.
    QElapsedTimer updateClock;
    // -1 means not seen yet. The start is set once, by the first report that is not empty, while
    // the end moves on with each update, so that the last one counts.
    qint64 updateStarted = -1, updateEnded = -1;
    QObject::connect(checker, &FileModificationChecker::modified, [&](const idList& changed) {
        if (updateStarted < 0 && !changed.isEmpty())
            updateStarted = updateClock.elapsed();
    });
    // Adds up the parts: updates of 500 and 300 files make 800.
    QObject::connect(operations, &MiscOperationThread::updatedFiles, [&](const idList& updated) {
        filesUpdated += updated.size();
        updateEnded = updateClock.elapsed();
    });
    bool extractionEnded = false;
    QObject::connect(operations, &MiscOperationThread::extractionEnded, [&] { extractionEnded = true; });
    bool transferEnded = false;
    // With the window as context object, Qt runs the lambda on the window's thread, even when the
    // signal comes from another thread.
    QObject::connect(window.fileAddWorker(), &FileAddWorker::finishedEntireOperation, &window,
                     [&] { transferEnded = true; });

    // The second tag, and a node of the first under All files.
    if (!sharedDatabase
             ->query(QStringLiteral("INSERT INTO tags (tag_id, tag_name, tag_description, creation_date, created_by) "
                                    "VALUES (2, ?, ?, 1500000000, ?);"),
                     true, {QStringLiteral("title tag"), QString(), QStringLiteral("bench")})
             .isActive())
        return 1;
    // One file has the second tag already, so that its view shows a row to drop on.
    if (!sharedDatabase->query(QStringLiteral("INSERT INTO file_tag (file_id, tag_id) VALUES (1, 2);")).isActive())
        return 1;
    DatabaseModificationManager::instance()->updateModificationData();
    // The inserts above went straight to the database, so the tag model has to read the tags again
    // before tag 2 can be opened from the tag list.
    window.tagModel()->populateTags();
    QAbstractItemModel* treeModel = tree->model();
    // The first top-level row is taken as All files. The new node is created below it, and
    // nodeIndex searches its direct children alone.
    const QModelIndex allFiles = treeModel->index(0, 0);
    TBtreeModel::instance->createChildNodes(allFiles, {1});
    DatabaseModificationManager::instance()->updateModificationData();
    tree->expand(allFiles);
    // Looks the node up by its tag id at each use instead of keeping an index, as a QModelIndex is
    // meant for immediate use and may go stale when the model changes. Gives an invalid index when
    // no child has tag 1.
    const auto nodeIndex = [&] {
        for (int row = 0; row < treeModel->rowCount(allFiles); ++row) {
            const QModelIndex child = treeModel->index(row, 0, allFiles);
            const TBnode* node = TBtreeModel::tbNodeAt(child);
            if (node && node->tagId() == 1)
                return child;
        }
        return QModelIndex();
    };
    if (!nodeIndex().isValid()) {
        std::fprintf(stderr, "no node of the tag in the browsing tree\n");
        return 1;
    }
    if (!showAllFiles() || !selectAll())
        return 1;

    if (server) {
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedChannels);
        // Starts this same executable with three arguments, which is the argument count main tests
        // for.
        other.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--other"), sharedDatabase->getDBSpecifier().details().databaseName,
                     QString::number(otherUserFiles)});
        // The wait blocks this thread without running the window's events, so the change is
        // committed before the measured action begins and the figure leaves out the other
        // program's own work. This part runs even when otheruser is skipped.
        if (!other.waitForFinished(600000) || other.exitCode() != 0) {
            std::fprintf(stderr, "the other program's change failed\n");
            return 1;
        }
        // The number of rows is the same before and after the change, so only the tag in the top
        // rows shows that the reload has arrived.
        measure(QStringLiteral("otheruser"), [] { DatabaseModificationManager::instance()->ensureLocalDataUpToDate(); },
                [&] { return contents->rowCount() == count && settled() && topRowsShow("other tag", true); });
        // The reload may have changed the view or the selection, and the drop data is made from
        // the selection next.
        if (!showAllFiles() || !selectAll())
            return 1;
    }

    // Made once, outside the measured actions, so that collecting the ids does not count in their
    // time. The same object serves both drops and has to outlive them.
    QMimeData payload;
    payload.setData(ContentsModel::fileIdsMimeType, FileViewSupport::fileIdPayload(FileViewSupport::selectedIds(list)));
    measure(QStringLiteral("nodedrop"),
            [&] {
                const QModelIndex node = nodeIndex();
                // The scrolling comes first: visualRect gives viewport coordinates, and a node
                // outside the visible part would put the drop at a point where nothing is shown.
                tree->scrollTo(node);
                sendDrop(tree->viewport(), tree->visualRect(node).center(), payload);
            },
            [&] { return contents->rowCount() == count && settled() && topRowsShow("bench tag", true); });

    // Ends with a single row, the file linked to tag 2 during preparation. The drop that follows
    // has to bring the view from 1 row to all of them.
    window.tagView()->openTags({2});
    if (!waitFor("the title tag", [&] { return title->required() == idList{2} && contents->rowCount() == 1 && settled(); }))
        return 1;
    measure(QStringLiteral("titledrop"),
            [&] {
                // What the file views do with a drop of files (FileViewSupport::drop): the
                // model of the view shown takes the data.
                QAbstractItemView* view = list->isVisible() ? static_cast<QAbstractItemView*>(list)
                                                            : static_cast<QAbstractItemView*>(window.thumbnailView());
                // Row and column -1 with an invalid parent is how Qt describes a drop on the view
                // itself rather than on or between items.
                view->model()->dropMimeData(&payload, Qt::CopyAction, -1, -1, QModelIndex());
            },
            [&] { return contents->rowCount() == count && settled() && topRowsShow("title tag", true); });

    // The node holds the files only after their drop on it.
    if (!skipped.contains(QStringLiteral("noderemove")) && !skipped.contains(QStringLiteral("nodedrop"))) {
        tree->openNode(nodeIndex());
        if (!waitFor("the node", [&] { return contents->rowCount() == count && settled(); }) || !selectAll())
            return 1;
        // Here completion means no rows at all. The settled test includes pending removals, so
        // rows that are gone before the removal has finished do not end the time early.
        measure(QStringLiteral("noderemove"), [&] { list->removeSelectedFiles(); },
                [&] { return contents->rowCount() == 0 && settled(); });
    }

    if (!showAllFiles() || !selectAll())
        return 1;
    // A sibling of the files' folder, for example "/work/files-extracted" beside "/work/files", so
    // the later rename does not take it along. It is created, counted and deleted even when
    // extract is skipped, and the count is then 0.
    const QString extractFolder = filesFolder + QStringLiteral("-extracted");
    QDir().mkpath(extractFolder);
    measure(QStringLiteral("extract"), [&] { list->extractSelected(extractFolder); },
            [&] { return extractionEnded && !operations->busy(); });
    const int extracted = QDir(extractFolder).entryList(QDir::Files).size();
    say(QStringLiteral("extracted_files"), extracted);
    QDir(extractFolder).removeRecursively();

    // Happens outside the measured action, and also when modified is skipped.
    if (!rewriteFiles(filesFolder, count))
        return 1;
    int checksBefore = checksEnded;
    // The notice of the updated files is closed as soon as it shows, as the user would.
    QTimer closer;
    // A modal dialog runs its own event loop, in which this timer still fires. The cast leaves
    // other modal windows open. The timer keeps running through the remaining steps and ends with
    // this function.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* notice = qobject_cast<FileModificationDialog*>(QApplication::activeModalWidget()))
            notice->reject();
    });
    closer.start(20);
    updateClock.start();
    // Complete once seen complete: the records updated make the views load them again, so that
    // "settled" may be false again by the time the figures are taken.
    bool modifiedDone = false;
    measure(QStringLiteral("modified"), [&] { checker->checkFiles(contents->rowIds()); },
            [&] {
                // The check can end before the updates it caused, so the condition also asks for
                // at least one updated file and an idle operation thread.
                modifiedDone = modifiedDone ||
                               (checksEnded > checksBefore && filesUpdated > 0 && !operations->busy() && settled());
                return modifiedDone;
            });
    say(QStringLiteral("modified_files_updated"), filesUpdated);
    // Both values stay at -1 when no change was reported, and then no time is printed.
    if (updateStarted >= 0 && updateEnded >= updateStarted)
        say(QStringLiteral("modified_update_ms"), double(updateEnded - updateStarted));

    const QString away = filesFolder + QStringLiteral("-away");
    // One rename makes all the stored paths point to nothing, without touching a file or the
    // database.
    if (!QDir().rename(filesFolder, away))
        return 1;
    checksBefore = checksEnded;
    measure(QStringLiteral("missing"), [&] { checker->checkFiles(contents->rowIds()); },
            [&] { return checksEnded > checksBefore && MissingFiles::instance()->missingIDs().size() == count; });
    // The name must be put back before the transfer, which has to read the files at their stored
    // paths.
    if (!QDir().rename(away, filesFolder))
        return 1;
    checksBefore = checksEnded;
    measure(QStringLiteral("found"), [&] { checker->checkFiles(contents->rowIds()); },
            [&] { return checksEnded > checksBefore && MissingFiles::instance()->missingIDs().isEmpty(); });

    // The checks may leave the selection as it was; it is made again only when rows are no longer
    // selected.
    if (list->selectionModel()->selectedRows(0).size() != count && !selectAll())
        return 1;
    measure(QStringLiteral("internalise"), [&] { list->internaliseSelectedFiles(); },
            [&] {
                // The first row stands for the rest. The pointer is tested before use, and an
                // empty absolute path marks a file held in the database.
                const File* first = contents->fileAt(0);
                return transferEnded && settled() && first && first->absolutePath.isEmpty();
            });
    // The final verdict comes from the database instead of the view: with 100000 files, 99999
    // internal ones give exit value 1. A skipped transfer counts as success.
    const qint64 internal =
        sharedDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files WHERE internal <> 0;")).value(0).toLongLong();
    say(QStringLiteral("internal_files"), double(internal));
    return skipped.contains(QStringLiteral("internalise")) || internal == count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be decided before the window benchmark starts, as this role needs no window, only a
    // connection. A count that is not a number becomes 0, and then no file is linked.
    if (argc == 4 && qstrcmp(argv[1], "--other") == 0) {
        QCoreApplication app(argc, argv);
        qInstallMessageHandler(quietMessages);
        return otherUser(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    }
    // The names are those pathActions gives to measure, in the order it runs them; a new action
    // needs its name in both places.
    return mainWindowBenchMain(argc, argv, "bench_selectionpaths", helpText,
                               {QStringLiteral("otheruser"), QStringLiteral("nodedrop"), QStringLiteral("titledrop"),
                                QStringLiteral("noderemove"), QStringLiteral("extract"), QStringLiteral("modified"),
                                QStringLiteral("missing"), QStringLiteral("found"), QStringLiteral("internalise")},
                               pathActions);
}
