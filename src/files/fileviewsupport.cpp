/*
 * Gives the list and thumbnail views of files their common behaviour: turning selections into file
 * ids, drags and drops, delete keys, the file browser and properties commands, and the context
 * menu. The functions take the view and reach its ContentsModel through contentsOf, with or
 * without a proxy between them, so a view's row has to go through toSource before it is used on
 * the contents. forEachSelectedSourceRow walks the selection for the functions that need rows or
 * ids. The result of countSelection is what contextMenu builds its entries from. The open database
 * is the global sharedDatabase, which may be null.
 */
#include "files/fileviewsupport.h"
#include "files/fileslog.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QTableView>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QSet>
#include <vector>

#include "platform/prompter.h"
#include "database/database.h"
#include "database/utilities.h"
#include "database/databasemodificationmanager.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/fileloadingthread.h"
#include "files/metadatabox.h"
#include "files/missingfiles.h"
#include "files/propertiesdialog.h"
#include "files/sorter.h"

namespace {

const QString uriListType = QStringLiteral("text/uri-list");
const QString tagIdsType = QStringLiteral("tovik/tagIDs");

QString t(const char* text)
{
    return QApplication::translate("FileViewSupport", text);
}

// Without an open database object the answer is false, so callers need no null test of their own.
bool databaseWritable()
{
    return sharedDatabase && !sharedDatabase->readOnly;
}

} // namespace

// Format that goes with the tag ids in a drag and holds the bytes of tagDragOrigin, which drop
// compares with those of its own database.
const QString FileViewSupport::tagOriginType = QStringLiteral("tovik/tagIDs-origin");

// Names the open database in bytes that can be compared, such as "server:host:1234/name" for one
// on a server. Empty bytes mean that there is nothing to compare with, and drop then links no
// tags.
QByteArray FileViewSupport::tagDragOrigin()
{
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return QByteArray();
    const DBSpecifier specifier = sharedDatabase->getDBSpecifier();
    // The canonical path resolves symbolic links, so one database file opened by two different
    // paths gives the same origin.
    if (specifier.type == DBSpecifier::LocalFile)
        return "file:" + QFileInfo(specifier.localPath).canonicalFilePath().toUtf8();
    if (specifier.type == DBSpecifier::RemoteServer) {
        const DBDetails details = specifier.serverDetails;
        return QStringLiteral("server:%1:%2/%3").arg(details.host).arg(details.port).arg(details.databaseName).toUtf8();
    }
    return QByteArray();
}

// The payload is a 4-byte count and then 8 bytes for each id: three tags take 4 + 3 * 8 = 28
// bytes.
idList FileViewSupport::decodeTagIds(const QByteArray& bytes)
{
    // A payload from another program may claim any count: it must match the bytes that
    // follow, or the drop carries nothing.
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_5_15);
    qint32 count = 0;
    in >> count;
    // The size is checked before reserve, so a false count allocates nothing, and it is computed
    // in 64 bits, so a large count cannot overflow and seem to match.
    if (in.status() != QDataStream::Ok || count < 0 || qint64(bytes.size()) != 4 + qint64(count) * 8)
        return idList();
    idList tags;
    tags.reserve(count);
    for (qint32 i = 0; i < count; ++i) {
        quint64 tag = 0;
        in >> tag;
        tags << tag;
    }
    return in.status() == QDataStream::Ok ? tags : idList();
}

// Looks through one proxy at most. A view without a model, or one whose model is of another kind,
// gives null, which callers have to test.
ContentsModel* FileViewSupport::contentsOf(const QAbstractItemView* view)
{
    QAbstractItemModel* model = view->model();
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(model))
        model = proxy->sourceModel();
    return qobject_cast<ContentsModel*>(model);
}

// An index that does not belong to the proxy is returned as it is, so callers may pass an index of
// the view or of the contents. Mapping a source index a second time would be wrong.
QModelIndex FileViewSupport::toSource(const QAbstractItemView* view, const QModelIndex& index)
{
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(view->model()))
        return index.model() == proxy ? proxy->mapToSource(index) : index;
    return index;
}

id FileViewSupport::fileAt(const QAbstractItemView* view, const QModelIndex& index)
{
    const ContentsModel* contents = contentsOf(view);
    return contents && index.isValid() ? contents->idAt(toSource(view, index).row()) : noId;
}

// The reverse of fileAt. The result is an index of the view's own model, and it is also invalid
// when a filtering proxy hides the row.
QModelIndex FileViewSupport::viewIndexOf(const QAbstractItemView* view, id file, int column)
{
    const ContentsModel* contents = contentsOf(view);
    if (!contents || file == noId)
        return QModelIndex();
    const int row = contents->rowOf(file);
    if (row < 0)
        return QModelIndex();
    const QModelIndex source = contents->index(row, column);
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(view->model()))
        return proxy->mapFromSource(source);
    return source;
}

// Gives an index for each selected cell, so a row with ten selected columns appears ten times;
// sourceRows gives it once.
QModelIndexList FileViewSupport::sourceIndexes(const QAbstractItemView* view)
{
    if (!view->selectionModel())
        return QModelIndexList();
    const QItemSelection selection = view->selectionModel()->selection();
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(view->model()))
        return proxy->mapSelectionToSource(selection).indexes();
    return selection.indexes();
}

// Calls visit once for each selected source row, in the order of the selection's ranges, which
// need not be the order of the rows. A column of 0 or more limits the walk to ranges that include
// that column; a negative one takes every valid range.
void FileViewSupport::forEachSelectedSourceRow(const QAbstractItemView* view, const std::function<void(int)>& visit,
                                               int column)
{
    const QItemSelectionModel* selection = view->selectionModel();
    const ContentsModel* contents = contentsOf(view);
    if (!selection)
        return;
    // Row by row of the selection's ranges, never cell by cell: the list view selects ten
    // cells of every row, and a hundred thousand rows may be selected. A row seen is marked
    // in a vector of the model's rows, not kept in a set.
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(view->model());
    const QAbstractItemModel* source = proxy ? proxy->sourceModel() : view->model();
    std::vector<bool> seen(contents ? size_t(contents->rowCount()) : size_t(source ? source->rowCount() : 0), false);
    // One row can lie in several ranges: with columns 0 to 3 and 5 to 9 selected, it comes up
    // twice, and the marks in seen let it through once.
    for (const QItemSelectionRange& range : selection->selection()) {
        if (!range.isValid() || (column >= 0 && (column < range.left() || column > range.right())))
            continue;
        const QAbstractItemModel* model = range.model();
        // The rows of a range that is not of the proxy are taken as source rows already and are
        // not mapped.
        const bool mapped = proxy && model == proxy;
        for (int row = range.top(); row <= range.bottom(); ++row) {
            int sourceRow = row;
            if (mapped) {
                // Column 0 will do whatever columns are selected, since only the row of the mapped
                // index is used.
                const QModelIndex index = proxy->mapToSource(proxy->index(row, 0, range.parent()));
                if (!index.isValid())
                    continue;
                sourceRow = index.row();
            }
            if (sourceRow < 0)
                continue;
            // Growing the vector keeps the marks within bounds when a row lies beyond the count
            // taken at the start.
            if (size_t(sourceRow) >= seen.size())
                seen.resize(size_t(sourceRow) + 1, false);
            if (seen[size_t(sourceRow)])
                continue;
            seen[size_t(sourceRow)] = true;
            visit(sourceRow);
        }
    }
}

// Gives the index in column 0 of each selected row once. It needs no ContentsModel, as it works on
// whatever source model the view has.
QModelIndexList FileViewSupport::sourceRows(const QAbstractItemView* view)
{
    QModelIndexList result;
    const auto* proxy = qobject_cast<const QAbstractProxyModel*>(view->model());
    const QAbstractItemModel* source = proxy ? proxy->sourceModel() : view->model();
    if (!source)
        return result;
    forEachSelectedSourceRow(view, [&](int row) { result << source->index(row, 0); });
    return result;
}

// Keeps the order and the duplicates of the list, so the result matches it position by position.
QModelIndexList FileViewSupport::sourceOfSelected(const QAbstractItemView* view, const QModelIndexList& selected)
{
    QModelIndexList result;
    for (const QModelIndex& index : selected)
        result << toSource(view, index);
    return result;
}

// Gives the id of each selected row once, in the order of the ranges, loaded or not. Empty when
// the view shows no ContentsModel.
idList FileViewSupport::selectedIds(const QAbstractItemView* view)
{
    const ContentsModel* contents = contentsOf(view);
    idList files;
    if (!contents)
        return files;
    // Straight from the rows to their ids: no index is made for a row.
    const idList& rows = contents->rowIds();
    forEachSelectedSourceRow(view, [&](int row) {
        // The walk can report a row past the end of the id list, and such a row is skipped.
        if (row < rows.size())
            files << rows.at(row);
    });
    return files;
}

// Records that are null are left out, so the result can be shorter than source and does not match
// it by position. The plain pointers do not keep the records alive.
QList<File*> FileViewSupport::loadedFiles(const QAbstractItemView* view, const QModelIndexList& source)
{
    QList<File*> files;
    if (const ContentsModel* contents = contentsOf(view))
        for (File* record : contents->filesOfIndexes(source))
            if (record)
                files << record;
    return files;
}

// Returns true when the key was a delete key, even if the view has no ContentsModel to delete
// from; the event is then accepted and needs no further handling.
bool FileViewSupport::handleDeleteKeys(QAbstractItemView* view, QKeyEvent* event)
{
    ContentsModel* contents = contentsOf(view);
    int mode = -1;
    // The modifiers have to be exactly Shift, so Ctrl+Shift+Delete does not give mode 1. The
    // context menu's delete command passes mode 1 as well.
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ShiftModifier)
        mode = 1;
    else if (event->matches(QKeySequence::Delete))
        mode = 0;
    if (mode < 0)
        return false;
    if (contents)
        contents->deleteFileIds(selectedIds(view), mode);
    event->accept();
    return true;
}

// Has to run on the mouse press, because dragIfMoved later takes the position and the flag stored
// here.
void FileViewSupport::notePress(const QAbstractItemView* view, QMouseEvent* event, QPoint* start, bool* onItem)
{
    *start = event->pos();
    *onItem = view->indexAt(event->pos()).isValid();
}

QByteArray FileViewSupport::fileIdPayload(const idList& files)
{
    return ContentsModel::encodeFileIds(files);
}

// Returns true when a drag was run, and then only after it has ended, since exec waits for the
// drop or the cancel. The distance is the sum of both directions: with a threshold of 10, a move
// of 6 across and 5 down is 11 and starts the drag.
bool FileViewSupport::dragIfMoved(QAbstractItemView* view, QMouseEvent* event, const QPoint& start, bool onItem,
                                  Qt::DropAction action)
{
    if ((event->pos() - start).manhattanLength() < QApplication::startDragDistance()
        || !(event->buttons() & Qt::LeftButton) || !onItem)
        return false;
    const ContentsModel* contents = contentsOf(view);
    if (!contents)
        return false;
    // The files whose records are loaded, in the order of the selection.
    idList files;
    for (const QSharedPointer<File>& record : contents->heldFiles(selectedIds(view)))
        files << record->id;
    // A selection with no loaded record starts no drag, and the caller gets false as if the mouse
    // had not moved.
    if (files.isEmpty())
        return false;
    auto* data = new QMimeData;
    data->setData(ContentsModel::fileIdsMimeType, fileIdPayload(files));
    auto* drag = new QDrag(view);
    // The drag takes ownership of the data, so it is not deleted here.
    drag->setMimeData(data);
    drag->exec(action);
    return true;
}

void FileViewSupport::dragEnter(QAbstractItemView* view, QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    // Paths are accepted anywhere in the view, also over empty space, because they are not meant
    // for one file. Tags need an item under the pointer.
    if (data->hasFormat(uriListType) && databaseWritable()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    const QModelIndex index = view->indexAt(event->pos());
    if (data->hasFormat(tagIdsType) && index.isValid() && databaseWritable()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        // Making the item under the pointer current shows the user which file the tags would go
        // to.
        view->setCurrentIndex(index);
        return;
    }
    event->ignore();
}

void FileViewSupport::dragMove(QAbstractItemView* view, QDragMoveEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(tagIdsType)) {
        // The answer is given anew for each position, so the pointer changes as it passes between
        // items and empty space.
        const QModelIndex index = view->indexAt(event->pos());
        if (index.isValid()) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
            view->setCurrentIndex(index);
        } else {
            event->ignore();
        }
        return;
    }
    // Paths stay as the enter event decided.
    if (data->hasFormat(uriListType) && databaseWritable()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Returns true only when the drop went on to link tags to a file. Dropped paths and file ids are
// handed to the model and give false, so false does not mean that nothing happened.
bool FileViewSupport::drop(QAbstractItemView* view, QDropEvent* event, bool tagsOnlyOverFile)
{
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(uriListType) || data->hasFormat(ContentsModel::fileIdsMimeType)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        // The drop goes to the view's own model, which is the proxy if there is one. Row and
        // column -1 with no parent mean that it has no particular position.
        if (view->model())
            view->model()->dropMimeData(data, Qt::CopyAction, -1, -1, QModelIndex());
        return false;
    }
    if (!data->hasFormat(tagIdsType))
        return false;
    const QModelIndex index = view->indexAt(event->pos());
    // Without tagsOnlyOverFile a drop on empty space is accepted, but it still links nothing, as
    // the index is tested again below.
    if (tagsOnlyOverFile && !index.isValid()) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // This comes before the tags are checked and linked, so that they are checked against current
    // data. When it fails, the event stays accepted but nothing is linked.
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return false;
    bool linked = false;
    ContentsModel* contents = contentsOf(view);
    // Tag ids mean something only in the database they were dragged from, and only while
    // those tags exist: a drag from another program or another database links nothing.
    const bool ours = !data->data(tagOriginType).isEmpty() && data->data(tagOriginType) == tagDragOrigin();
    if (index.isValid() && contents && sharedDatabase && ours) {
        const id file = contents->idAt(toSource(view, index).row());
        // Tags that were deleted after the drag began drop out here, and if none is left nothing
        // is linked.
        const idList tags = existingIds(sharedDatabase, QStringLiteral("tags"), QStringLiteral("tag_id"),
                                       decodeTagIds(data->data(tagIdsType)));
        if (file != noId && !tags.isEmpty()) {
            sharedDatabase->linkFileToTag(file, tags);
            // The row shows its new tags, and leaves views whose query no longer selects it;
            // the metadata boxes list them (the drag made the file the current one already,
            // so selecting it again would not show them).
            ContentsModel::staticRefreshVisibility({file});
            MetaDataBox::staticUpdate();
            linked = true;
        }
    }
    // Runs whether or not tags were linked; only the early returns above skip it.
    DatabaseModificationManager::instance()->updateModificationData();
    return linked;
}

// Returns null when the cache holds no record of the file. Otherwise the dialog is shown without
// waiting for it to close, and the caller gets it back.
QWidget* FileViewSupport::showProperties(id file)
{
    // The row is read now: the record kept may be older than another user's change (a new
    // name, a moved file). When it cannot be read, the record kept is shown.
    if (sharedDatabase && sharedDatabase->isOpen() && FileLoadingThread::loadFile(file, sharedDatabase))
        ContentsModel::staticUpdateFiles({file});
    const QSharedPointer<File> record = FileCache::sharedFileAt(file);
    if (!record)
        return nullptr;
    auto* dialog = new PropertiesDialog(record.data(), nullptr);
    dialog->show();
    return dialog;
}

void FileViewSupport::fileNoLongerPresent()
{
    Prompter::instance()->warning(
        QApplication::translate("FileViewSupport", "File No Longer Present"),
        QApplication::translate("FileViewSupport", "This file is no longer present in its original path. It may have "
                                                   "been moved, deleted or renamed."));
}

void FileViewSupport::fileCannotBeOpened()
{
    Prompter::instance()->warning(
        QApplication::translate("FileViewSupport", "Error opening file"),
        QApplication::translate("FileViewSupport", "Tovik is unable to open this file. There may not be any "
                                                   "application associated with the file type."));
}

void FileViewSupport::showInFileBrowser(const QAbstractItemView* view, const QModelIndex& index, bool relocate)
{
    const ContentsModel* contents = contentsOf(view);
    if (!index.isValid() || !contents)
        return;
    showFileInFileBrowser(contents->idAt(toSource(view, index).row()), relocate);
}

// A file that is not in the cache is passed over without a message. A failed relocation and a file
// browser that cannot select the file both give the same warning.
void FileViewSupport::showFileInFileBrowser(id file, bool relocate)
{
    if (!sharedDatabase || file == noId || !FileCache::contains(file))
        return;
    if (relocate && !sharedDatabase->relocateFilePaths(file)) {
        fileNoLongerPresent();
        return;
    }
    // The path is asked for after the relocation, so that a path changed by it is the one shown.
    if (!selectFileInExplorer(sharedDatabase->getAbsoluteFilePath(file)))
        fileNoLongerPresent();
}

// Counts the selection by ranges, with two totals: indexes has the selected cells of every column,
// cells only those in columns the view shows. Three whole rows of ten columns, two of them hidden,
// give 30 indexes and 24 cells.
FileViewSupport::SelectionCount FileViewSupport::countSelection(const QAbstractItemView* view)
{
    SelectionCount count;
    const QItemSelectionModel* selection = view->selectionModel();
    const QAbstractItemModel* model = view->model();
    if (!selection || !model)
        return count;
    // The cells are those the view lists as selected: the grid shows one column of the model,
    // the list every column it does not hide.
    const auto* grid = qobject_cast<const QListView*>(view);
    const auto* table = qobject_cast<const QTableView*>(view);
    // A view that is neither a list view nor a table view counts every column as shown.
    const auto shown = [&](int column) {
        if (grid)
            return column == grid->modelColumn();
        return !table || !table->isColumnHidden(column);
    };
    int firstRow = -1;
    for (const QItemSelectionRange& range : selection->selection()) {
        if (!range.isValid() || range.parent() != view->rootIndex())
            continue;
        const int rows = range.height();
        count.indexes += rows * range.width();
        // firstIndex is an index of the source model, while firstCell below stays an index of the
        // view's model and has to be mapped before use on the contents.
        if (!count.firstIndex.isValid())
            count.firstIndex = toSource(view, model->index(range.top(), range.left(), range.parent()));
        int columns = 0;
        int firstColumn = -1;
        for (int column = range.left(); column <= range.right(); ++column) {
            if (shown(column)) {
                ++columns;
                if (firstColumn < 0)
                    firstColumn = column;
            }
        }
        // A range that lies wholly in hidden columns has been added to indexes by now, but adds
        // nothing to cells or cellRows.
        if (columns == 0)
            continue;
        count.cells += rows * columns;
        if (!count.firstCell.isValid())
            count.firstCell = model->index(range.top(), firstColumn, range.parent());
        // cellRows stops at 2, which stands for two or more rows. Ranges at row 4 in columns 0 to
        // 3 and 5 to 9 leave it at 1; a further range at row 7 makes it 2.
        if (count.cellRows < 2) {
            if (rows > 1 || (firstRow >= 0 && firstRow != range.top()))
                count.cellRows = 2;
            else if (firstRow < 0)
                count.cellRows = 1;
            if (firstRow < 0)
                firstRow = range.top();
        }
    }
    if (const ContentsModel* contents = contentsOf(view)) {
        const idList& rows = contents->rowIds();
        // The grid passes its own column, so a row selected only in other columns is not among the
        // files; the other views pass -1 and take every selected row.
        forEachSelectedSourceRow(
            view,
            [&](int row) {
                if (row < rows.size())
                    count.files << rows.at(row);
            },
            grid ? grid->modelColumn() : -1);
    }
    return count;
}

// Builds the menu but does not show it. It has no parent, so the caller has to delete it. Null
// when the view has no ContentsModel or when no entry applies.
QMenu* FileViewSupport::contextMenu(QAbstractItemView* view, const SelectionCount& selection, const MenuEffects& effects)
{
    ContentsModel* contents = contentsOf(view);
    if (!contents)
        return nullptr;
    // The list view's selection counts by cells of whole rows; the thumbnail view's by items.
    const int columns = contents->columnCount();
    const bool several = effects.iconView ? selection.cells > 1 : selection.cells > columns;
    const QString suffix = several ? t("s") : QString();
    const bool anySelected = selection.cells > 0;
    const bool anySource = effects.iconView ? selection.cells > 0 : selection.indexes > 0;
    // indexes includes hidden columns, so one whole row in the list always equals the model's
    // column count: 10 of 10 is one file, 20 is two.
    const bool oneFile = effects.iconView ? selection.cells == 1 : selection.indexes == columns;
    // The one file's index of the contents model.
    const QModelIndex firstSource = effects.iconView ? toSource(view, selection.firstCell) : selection.firstIndex;

    const idList& ids = selection.files;
    // The records held tell which files are internal; only those not loaded are counted by
    // a statement.
    idList notHeld;
    // With five files, three of them held and one of those internal, the count starts at 1 and the
    // other two are left to countInternal. If that finds none, the total of 1 is neither 0 nor 5,
    // so the selection is mixed.
    int internal = contents->countHeldInternal(ids, &notHeld);
    if (!notHeld.isEmpty()) {
        const int counted = contents->countInternal(notHeld);
        // A negative count is a failure. The total becomes -1, which matches neither test below,
        // so the menu says "Item" and "Delete" and leaves out the entries meant for links.
        internal = counted < 0 ? -1 : internal + counted;
    }
    const bool allInternal = !ids.isEmpty() && internal == ids.size();
    const bool allExternal = !ids.isEmpty() && internal == 0;
    const QString noun = (allInternal ? t("File") : allExternal ? t("Link")
                                                                              : t("Item"))
        + suffix;
    const QString deleteText = (allInternal || allExternal) ? t("Delete ") + noun
                                                            : t("Delete");
    const bool writable = databaseWritable();
    // Null when the record is not in the cache, and the entry that opens the file is then left
    // out.
    const QSharedPointer<File> first =
        oneFile ? FileCache::sharedFileAt(contents->idAt(firstSource.row())) : QSharedPointer<File>();

    auto* menu = new QMenu(QApplication::translate("FileViewSupport", "File Operations"));
    auto add = [menu](QMenu* into, const QString& text, std::function<void()> effect, const QString& icon = QString()) {
        QAction* action = icon.isEmpty() ? into->addAction(text) : into->addAction(QIcon(icon), text);
        // The menu is the context of the connection, so the effect goes away with it. An entry
        // whose effect is empty is shown but does nothing.
        if (effect)
            QObject::connect(action, &QAction::triggered, menu, effect);
        return action;
    };

    // True only when every selected file is a link and is listed as missing. The entries that
    // open, show, internalise or extract the file are then left out.
    const bool locate = allExternal && MissingFiles::instance()->containsAll(QSet<id>(ids.begin(), ids.end()));
    if (locate)
        add(menu,
            effects.iconView ? t("Locate missing file") + suffix : t("Locate missing ") + noun,
            effects.locateMissing);
    if (!locate && oneFile && first)
        add(menu, first->hasThumbnail ? t("Open Externally") : t("Open for Viewing"),
            effects.open);
    if (!locate && allExternal && selection.cellRows == 1)
        add(menu, t("Show in Explorer"), effects.showInExplorer);
    // The commands act on the files that were selected when the menu opened, by id: rows
    // may move or go while the menu is open.
    const QPointer<ContentsModel> model(contents);
    if (!locate && allExternal && writable)
        add(menu, t("Transfer to Internal"), [model, ids] {
            // The pointer turns null if the model is destroyed while the menu is open, and the
            // command then does nothing.
            if (model)
                model->internaliseFileIds(ids);
        });
    if (writable && anySelected) {
        // The tags are read when the menu opens and handed on with the ids. Files without tags get
        // no "Tags" submenu.
        const idList tags = contents->tagIDsOfFileIds(ids);
        if (!tags.isEmpty()) {
            QMenu* tagsMenu = menu->addMenu(t("Tags"));
            add(tagsMenu, t("File Tags"), [model, ids, tags] {
                if (model)
                    model->editTagsOfFileIds(ids, tags);
            });
            add(tagsMenu, t("Browsing Tree Tags"), effects.browsingTreeTags);
        }
    }
    if (writable && anySelected)
        add(menu, deleteText, [model, ids] {
            if (model)
                model->deleteFileIds(ids, 1);
        },
            QStringLiteral(":/icons/delete.png"));
    if (anySelected && !locate)
        add(menu, t("Extract File") + suffix, effects.extract, QStringLiteral(":icons/extract.png"));
    if (anySource) {
        QMenu* exportMenu = menu->addMenu(t("Export"));
        add(exportMenu, t("Database"), effects.exportDatabase);
        add(exportMenu, t("Shell"), effects.exportShell);
        add(exportMenu, t("CSV File"), effects.exportCsv);
        // The submenu stays visible but disabled when no database is open or the open one is not
        // local.
        exportMenu->setEnabled(sharedDatabase && sharedDatabase->isLocal());
    }
    if (oneFile) {
        add(menu, t("Show related files"), effects.showRelated);
        const id file = contents->idAt(firstSource.row());
        // The callback is copied because the entry runs after this function has returned, when the
        // object behind the effects reference may be gone. The id is read now for the same reason
        // as above: the row may have moved by then.
        auto properties = effects.properties;
        add(menu, t("Properties"), [properties, file] {
            if (properties)
                properties(file);
        });
    }
    // This happens when nothing is selected, and the caller then has no empty menu to show.
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}
