#pragma once

#include <QModelIndexList>
#include <QPoint>
#include <QString>
#include <functional>

#include "database/types.h"

class ContentsModel;
class File;
class QAbstractItemView;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;

// What the list view and the thumbnail view share: the selection in terms of the contents
// model, the keys Delete and Shift+Delete, the drag of files, the acceptance of drops, the
// context menu "File Operations" and the warning about a file that is gone.
class FileViewSupport
{
public:
    // The contents model behind the view (through its sort proxy, if any); null when none.
    static ContentsModel* contentsOf(const QAbstractItemView* view);
    // A view index as an index of the contents model.
    static QModelIndex toSource(const QAbstractItemView* view, const QModelIndex& index);
    // The file of a view index (noId when none). Plain indexes do not outlive a change of
    // the rows: code that acts later keeps the id and asks for the index again.
    static id fileAt(const QAbstractItemView* view, const QModelIndex& index);
    // The view index of a file in a model column now; invalid when the file is not shown.
    static QModelIndex viewIndexOf(const QAbstractItemView* view, id file, int column);
    // The shared selection mapped to the contents model, index by index.
    static QModelIndexList sourceIndexes(const QAbstractItemView* view);
    // The distinct selected rows as indexes (column 0) of the contents model, in the order
    // of the selection; read range by range, so a selection of many rows costs one step a row.
    static QModelIndexList sourceRows(const QAbstractItemView* view);
    // The view's own selected indexes mapped to the contents model.
    static QModelIndexList sourceOfSelected(const QAbstractItemView* view, const QModelIndexList& selected);
    // The ids of the distinct selected rows, in the order of the selection; read range by
    // range without an index list.
    static idList selectedIds(const QAbstractItemView* view);
    // Calls visit with each distinct selected row of the contents model (the row under the
    // view's sort proxy, if any), in the order of the selection's ranges; with a column, only
    // the rows selected in that column of the view's model.
    static void forEachSelectedSourceRow(const QAbstractItemView* view, const std::function<void(int)>& visit,
                                         int column = -1);
    // The loaded records of the distinct rows of indexes of the contents model.
    static QList<File*> loadedFiles(const QAbstractItemView* view, const QModelIndexList& source);

    // Shift+Delete deletes (mode 1), the standard Delete key removes from the open node
    // (mode 0); true when the key was one of them.
    static bool handleDeleteKeys(QAbstractItemView* view, QKeyEvent* event);

    // Mouse press: remembers where and whether it was on an item.
    static void notePress(const QAbstractItemView* view, QMouseEvent* event, QPoint* start, bool* onItem);
    // Mouse move: starts the drag of the selected files when the move is long enough, the
    // left button is held and the press was on an item; true when a drag was started.
    static bool dragIfMoved(QAbstractItemView* view, QMouseEvent* event, const QPoint& start, bool onItem,
                            Qt::DropAction action);
    // "tovik/tagIDs": a signed 32-bit count, then ids until the count is reached or the
    // data end.
    static idList decodeTagIds(const QByteArray& bytes);
    // Beside "tovik/tagIDs", a drag of tags carries the database that its ids belong to;
    // the file views link dropped tags only when it is the open database.
    static const QString tagOriginType;
    static QByteArray tagDragOrigin();
    // The "tovik/fileID-list" payload of the files.
    static QByteArray fileIdPayload(const idList& files);

    // Whether an enter event is accepted (paths, or tags over a file); makes the file under
    // the cursor current for tags. anywhereForTags: tags are accepted also off a file.
    static void dragEnter(QAbstractItemView* view, QDragEnterEvent* event);
    static void dragMove(QAbstractItemView* view, QDragMoveEvent* event);
    // Paths and file ids go to the model; tags are linked to the file under the cursor.
    // Returns true when tags were linked.
    static bool drop(QAbstractItemView* view, QDropEvent* event, bool tagsOnlyOverFile);

    // Opens the properties dialog of a loaded file, without parent and without blocking;
    // null when the record is not loaded.
    static QWidget* showProperties(id file);
    // The warning "File No Longer Present".
    static void fileNoLongerPresent();
    // The warning that no program could be asked to open a file (the same as for a file
    // of the database opened through a temporary copy).
    static void fileCannotBeOpened();
    // Shows the file of a view index in the system's file browser; relocate first asks the
    // database to find a moved linked file.
    static void showInFileBrowser(const QAbstractItemView* view, const QModelIndex& index, bool relocate);
    static void showFileInFileBrowser(id file, bool relocate);

    // The context menu's entries, as the views tell their differences.
    struct MenuEffects {
        bool iconView = false;
        std::function<void()> locateMissing;
        std::function<void()> open;
        std::function<void()> showInExplorer;
        std::function<void()> browsingTreeTags;
        std::function<void()> extract;
        std::function<void()> exportDatabase;
        std::function<void()> exportShell;
        std::function<void()> exportCsv;
        std::function<void()> showRelated;
        std::function<void(id)> properties;
    };
    // The view's selection as the context menu counts it, read from the selection's ranges,
    // never index by index (a hundred thousand rows of ten cells each may be selected).
    struct SelectionCount {
        // The view's selected cells, as selectedIndexes() lists them: one per shown column of
        // a selected row in the list, one per item in the thumbnail grid.
        int cells = 0;
        // The selection's indexes in every column (the source indexes).
        int indexes = 0;
        // The rows of the cells, counted up to two.
        int cellRows = 0;
        // The first of the cells (of the view's model) and the first of the indexes (of the
        // contents model); invalid when none.
        QModelIndex firstCell;
        QModelIndex firstIndex;
        // The files of the distinct rows of the cells, in the order of the selection.
        idList files;
    };
    static SelectionCount countSelection(const QAbstractItemView* view);

    // The menu "File Operations" for the current selection (entries in their fixed order);
    // null when it would hold no entry. The caller owns it.
    static QMenu* contextMenu(QAbstractItemView* view, const SelectionCount& selection, const MenuEffects& effects);
};
