// A large selection in the real main window: all N files shown are selected, tagged by a drop
// on a tag of the Tags dock, untagged through the linking dialog of File > Tags > File Tags,
// and deleted (Shift+Delete's command, answered Ok), on a local database and on a server.
// `bench_selection --help` says what is measured.
//
// Each database is made by this program (N linked files, real and small, in a folder of the
// work folder, and one tag); each run builds the main window in a fresh process, as the
// program does at its start, so no run inherits the caches of another.

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <vector>

#include "database/databasemodificationmanager.h"
#include "files/fileviewsupport.h"
#include "files/listview.h"
#include "mainwindowbench.h"
#include "tags/tagremovaldialog.h"
#include "tags/tagview.h"

namespace {

const char* const helpText = R"(bench_selection: a large selection in the main window.

Usage: bench_selection [--files N,N...] [--local] [--server] [--work FOLDER]

  --files   the numbers of files (default 20000,100000).
  --local   a local database only; --server a server database only (the default is both
            where a server is given, else local). The server is the one that
            scripts/with-postgres.sh starts:
              scripts/with-postgres.sh build/bench/bench_selection --server
  --work    where the databases and the files go (default the system's temporary folder).

Each run starts the real main window offscreen on a database of N linked files and one tag,
waits until all N files are shown, their records loaded and the modification check done,
then, in order:
  select all   File list: select all rows.
  menu         the list's context menu ("File Operations") for the selection, built as a right
               click builds it before showing it.
  tag          the selection dropped on the tag in the Tags dock, as a drag of the files does.
  untag        File > Tags > File Tags: the linking dialog, the tag's box unchecked, Ok.
  delete       the list's delete command (Shift+Delete), the question answered Ok; the deletion
               runs in the background and every row goes.
For each: answered, the time from the action until the window's thread serves a zero timer
after the change is complete (rows shown anew with their tags, or gone); stall, the longest
gap between two ticks of a 5 ms timer of the window's thread meanwhile; held, the time the
action's own call held the window's thread (statements and all); statements, those run on the
window's thread; in statements, the time the window's thread spent in them (beginning and
committing transactions included).
)";

// The rows of the list selected whole, counted from the selection's ranges: the check runs on
// the window's thread between its events, so it must not cost what the selection's index by
// index look (selectedRows) costs for many rows.
int wholeRowsSelected(const ListView* list)
{
    const QAbstractItemModel* shown = list->model();
    // A row's selected columns as bits (the list has fewer than 64 columns); ranges may overlap.
    const int columns = shown->columnCount();
    if (columns <= 0 || columns >= 64)
        return -1;
    const quint64 whole = (quint64(1) << columns) - 1;
    std::vector<quint64> cells(size_t(shown->rowCount()), 0);
    for (const QItemSelectionRange& range : list->selectionModel()->selection()) {
        if (!range.isValid() || range.parent().isValid())
            continue;
        const quint64 bits = ((quint64(1) << range.width()) - 1) << range.left();
        for (int row = range.top(); row <= range.bottom(); ++row)
            cells[size_t(row)] |= bits;
    }
    int rows = 0;
    for (const quint64 selected : cells)
        if ((selected & whole) == whole)
            ++rows;
    return rows;
}

int selectionActions(MainWindow& window, StallMeter& stalls, int count)
{
    ContentsModel* contents = window.contentsModel();
    ListView* list = window.fileListView();
    TagView* tags = window.tagView();
    int result = 0;
    const int tagColumn = contents->columnOf(File::TagsKind);
    // The rows at the top of the list, as the user sees them.
    const auto topRowsShowTag = [&](bool tagged) {
        QAbstractItemModel* shown = list->model();
        const int rows = qMin(20, shown->rowCount());
        if (rows == 0)
            return false;
        for (int row = 0; row < rows; ++row) {
            const QString text = shown->index(row, tagColumn).data().toString();
            if (text.contains(QLatin1String("bench tag")) != tagged)
                return false;
        }
        return true;
    };
    const auto measure = [&](const QString& name, const std::function<void()>& action,
                             const std::function<bool()>& complete) {
        measureAction(stalls, name, action, complete);
    };

    measure(QStringLiteral("selectall"), [&] { list->selectAll(); },
            [&] { return wholeRowsSelected(list) == count; });

    QMenu* menu = nullptr;
    measure(QStringLiteral("menu"), [&] { menu = list->buildContextMenu(); }, [&] { return menu != nullptr; });
    delete menu;

    // The tag's row in the Tags dock.
    QModelIndex tagIndex;
    for (int row = 0; row < tags->model()->rowCount(); ++row)
        if (tags->model()->index(row, 0).data().toString() == QLatin1String("bench tag"))
            tagIndex = tags->model()->index(row, 0);
    if (!tagIndex.isValid()) {
        std::fprintf(stderr, "no row of the tag in the Tags dock\n");
        return 1;
    }
    measure(QStringLiteral("tag"),
            [&] {
                // What a drag of the selected files carries, dropped on the tag.
                QMimeData data;
                data.setData(ContentsModel::fileIdsMimeType,
                             FileViewSupport::fileIdPayload(FileViewSupport::selectedIds(list)));
                tags->scrollTo(tagIndex);
                const QPoint at = tags->visualRect(tagIndex).center();
                if (tags->indexAt(at) != tagIndex)
                    std::fprintf(stderr, "the tag is not under the drop (%d, %d; shown %d)\n", at.x(), at.y(),
                                 int(tags->isVisible()));
                QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(tags->viewport(), &enter);
                QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(tags->viewport(), &move);
                QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(tags->viewport(), &drop);
                if (!drop.isAccepted())
                    std::fprintf(stderr, "the drop was refused (local data up to date: %d)\n",
                                 int(DatabaseModificationManager::instance()->isLocaDataUpToDate()));
            },
            [&] { return topRowsShowTag(true) && contents->rowCount() == count; });

    measure(QStringLiteral("untag"),
            [&] {
                // The dialog is answered as soon as it is shown.
                QTimer::singleShot(0, [] {
                    auto* dialog = qobject_cast<TagRemovalDialog*>(QApplication::activeModalWidget());
                    if (!dialog) {
                        std::fprintf(stderr, "no linking dialog\n");
                        return;
                    }
                    for (const TagRemovalDialog::BoxEntry& entry : dialog->boxes())
                        entry.box->setCheckState(Qt::Unchecked);
                    dialog->accept();
                });
                list->alterTagsOfSelectedFiles();
            },
            [&] { return topRowsShowTag(false) && contents->rowCount() == count; });

    measure(QStringLiteral("delete"), [&] { list->deleteSelectedFiles(); },
            [&] { return contents->rowCount() == 0 && !contents->removalPending(); });

    const qint64 left = sharedDatabase->query(QStringLiteral("SELECT COUNT(*) FROM files;")).value(0).toLongLong();
    say(QStringLiteral("files_left"), double(left));
    if (left != 0)
        result = 1;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    return mainWindowBenchMain(argc, argv, "bench_selection", helpText,
                               {QStringLiteral("selectall"), QStringLiteral("menu"), QStringLiteral("tag"), QStringLiteral("untag"),
                                QStringLiteral("delete")},
                               selectionActions);
}
