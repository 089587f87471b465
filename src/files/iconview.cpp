#include "files/iconview.h"
#include "files/fileslog.h"

#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMessageBox>

#include "files/thumbnailconstants.h"
#include "platform/desktopservices.h"
#include "platform/prompter.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/delegate.h"
#include "files/exportoptions.h"
#include "files/file.h"
#include "files/filecache.h"
#include "files/fileviewsupport.h"
#include "files/previewbox.h"

IconView::IconView(QWidget* parent)
    : FileItemView(parent, {Qt::MoveAction, /*baseMovesOffItems=*/true, /*tagsOnlyOverFile=*/true}),
      counter(nullptr)
{
    // Worked out in a turn of the event loop of its own, after the change that asked for it.
    fileMenuEvaluation.setSingleShot(true);
    fileMenuEvaluation.setInterval(0);
    connect(&fileMenuEvaluation, &QTimer::timeout, this, &IconView::fileMenuActionsNow);
    counter = new InternalCounter(this);
    connect(counter, &InternalCounter::counted, this, &IconView::fileMenuCounted);
    qRegisterMetaType<FileExportRequest>("FileExportRequest");
    setDragDropMode(QAbstractItemView::DragDrop);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
    setViewMode(QListView::IconMode);
    setResizeMode(QListView::Adjust);
    setWordWrap(true);
    // Every cell holds a thumbnail and two lines of its name, whatever is loaded yet.
    setIconSize(QSize(thumbnailSize, thumbnailSize));
    setGridSize(QSize(thumbnailSize + 32, thumbnailSize + 44));
    // The grid of a million rows is laid out a slice at a time, the window live between them.
    setLayoutMode(QListView::Batched);
    setBatchSize(layoutBatchRows);
    connect(this, &QAbstractItemView::activated, this, qOverload<const QModelIndex&>(&IconView::openFile));
    setEditTriggers(editTriggers() | QAbstractItemView::EditKeyPressed);
    setItemDelegate(new Delegate(this));
    qCDebug(lcFiles) << "IconView constructor finished...";
}

IconView::~IconView()
{
}

bool IconView::gridComplete() const
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    return rows == 0 || !rectForIndex(model()->index(rows - 1, modelColumn(), rootIndex())).isEmpty();
}

void IconView::completeGrid()
{
    if (gridComplete())
        return;
    setLayoutMode(QListView::SinglePass);
    doItemsLayout();
    setLayoutMode(QListView::Batched);
}

QModelIndex IconView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    const int rows = model() ? model()->rowCount(rootIndex()) : 0;
    if (action == MoveEnd && rows > 0)
        return model()->index(rows - 1, modelColumn(), rootIndex());
    const bool measured = action == MoveUp || action == MoveDown || action == MovePageUp || action == MovePageDown;
    if (measured && currentIndex().isValid() && rectForIndex(currentIndex()).isEmpty())
        completeGrid();
    return QListView::moveCursor(action, modifiers);
}

void IconView::keyPressEvent(QKeyEvent* event)
{
    FileItemView::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        currentToBeShown = currentIndex().isValid();
        showCurrentWhenLaidOut();
        break;
    default:
        break;
    }
}

void IconView::timerEvent(QTimerEvent* event)
{
    // The grid's slices are laid out on timer events.
    QListView::timerEvent(event);
    if (currentToBeShown)
        showCurrentWhenLaidOut();
}

void IconView::showCurrentWhenLaidOut()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        currentToBeShown = false;
        return;
    }
    if (rectForIndex(current).isEmpty())
        return; // its slice is not laid out yet
    // The scroll bars reach as far as the grid is laid out so far; once the grid is
    // complete they reach every file.
    updateGeometries();
    scrollTo(current);
    if (visualRect(current).intersects(viewport()->rect()) || gridComplete())
        currentToBeShown = false;
}

QList<File*> IconView::selectedFiles() const
{
    return FileViewSupport::loadedFiles(this, FileViewSupport::sourceOfSelected(this, selectedIndexes()));
}

void IconView::openFile(const QModelIndex& index)
{
    openFile(index, true);
}

void IconView::openExternally(const QModelIndex& index)
{
    openFile(index, false);
}

void IconView::openFile(const QModelIndex& index, bool tryPreview)
{
    qCDebug(lcFiles) << "\nIconView::openFile()\n";
    const ContentsModel* contents = FileViewSupport::contentsOf(this);
    // Held while the file is opened: a dialog below may turn the event loop.
    const QSharedPointer<File> file =
        contents ? FileCache::sharedFileAt(contents->idAt(FileViewSupport::toSource(this, index).row()))
                 : QSharedPointer<File>();
    if (!file || !sharedDatabase || !sharedDatabase->relocateFilePaths(file->id)) {
        qCDebug(lcFiles) << "\n!!!!!!!!!!!!\n NO FILE";
        FileViewSupport::fileNoLongerPresent();
        return;
    }
    const bool internal = sharedDatabase->isInternal(file->id);
    QString path;
    if (!internal) {
        path = sharedDatabase->getAbsoluteFilePath(file->id);
        if (path.isEmpty() || !QFileInfo::exists(path)) {
            FileViewSupport::fileNoLongerPresent();
            return;
        }
    }
    if (tryPreview && openPreview(index, file.data()))
        return;
    // A linked file opens from where it is (a URL made from its local path); the contents
    // of an internal file are first extracted by the background operation thread.
    if (internal)
        emit openDatabaseFileRequested(file->id);
    else if (!DesktopServices::instance()->openFile(path))
        FileViewSupport::fileCannotBeOpened();
}

bool IconView::openPreview(const QModelIndex& index, File* file)
{
    if (!file->hasThumbnail)
        return false;
    ContentsModel* contents = FileViewSupport::contentsOf(this);
    if (!contents)
        return false;
    try {
        auto* box = new PreviewBox(this, model(), &contents->rowIds(), index.row());
        connect(box, &PreviewBox::closed, box, &QObject::deleteLater);
        connect(box, &PreviewBox::updateDescription, contents, &ContentsModel::updateDescription);
        connect(box, &PreviewBox::changedThumbnail, contents, &ContentsModel::updateThumbnail);
        connect(box, &PreviewBox::showingFile, this, &IconView::previewingFile);
        box->show();
        emit previewOpened(box);
        return true;
    } catch (...) {
        // The image cannot be shown: the file opens with its application instead.
        qCDebug(lcFiles) << "IconView::openPreview(): the preview could not show the image.";
        return false;
    }
}

void IconView::showFileInFileBrowser(const QModelIndex& index)
{
    FileViewSupport::showInFileBrowser(this, index, true);
}

FileExportRequest IconView::newExportRequest() const
{
    FileExportRequest request;
    if (const ContentsModel* contents = FileViewSupport::contentsOf(this))
        request.fileIds = contents->fileIDsFromIndexes(FileViewSupport::sourceOfSelected(this, selectedIndexes()));
    return request;
}

void IconView::exportSelected()
{
    qCDebug(lcFiles) << "IconView::exportSelected()";
    FileExportRequest request = newExportRequest();
    if (!ExportOptions::askFileOptions(this, &request))
        return;
    // The open database is never the target, whatever way its path is written.
    const QString path = ExportOptions::askTarget(FileExportRequest::FullDatabase, this, &request.replaceExisting);
    if (path.isEmpty())
        return;
    request.type = FileExportRequest::FullDatabase;
    request.targetPath = path;
    qCDebug(lcFiles) << "iconView::exportFiles() - files are:" << request.fileIds;
    emit exportRequested(request);
}

void IconView::exportShellDB()
{
    FileExportRequest request = newExportRequest();
    qCDebug(lcFiles) << "iconView::exportShellDB() - files are:" << request.fileIds;
    if (!ExportOptions::askFileOptions(this, &request))
        return;
    // A typed ".tov" gives way to the shell's ending.
    const QString path = ExportOptions::askTarget(FileExportRequest::ShellDatabase, this, &request.replaceExisting);
    if (path.isEmpty())
        return;
    request.type = FileExportRequest::ShellDatabase;
    request.targetPath = path;
    emit exportRequested(request);
}

void IconView::exportCSV()
{
    qCDebug(lcFiles) << "Exporting CSV.";
    FileExportRequest request = newExportRequest();
    const QString path = ExportOptions::askTarget(FileExportRequest::CsvFile, this, &request.replaceExisting);
    if (path.isEmpty())
        return;
    request.type = FileExportRequest::CsvFile;
    request.targetPath = path;
    emit exportRequested(request);
}

void IconView::showSimilarFiles()
{
    const QModelIndexList selected = selectedIndexes();
    ContentsModel* contents = FileViewSupport::contentsOf(this);
    if (!selected.isEmpty() && contents)
        contents->showRelatedFiles(FileViewSupport::toSource(this, selected.first()));
}

void IconView::evaluateFileMenuActions()
{
    // Asked for by every change of the selection and of the rows' data: the requests of a
    // turn of the event loop are worked out once, in the next turn, so that a change of many
    // rows costs one working out, and not within the call that changed them; while a count
    // runs, once it has come.
    if (counter->isCounting()) {
        askedWhileCounting = true;
        return;
    }
    if (!fileMenuEvaluation.isActive())
        fileMenuEvaluation.start();
}

void IconView::fileMenuActionsNow()
{
    ++fileMenuTicket;
    askedWhileCounting = false;
    ContentsModel* contents = FileViewSupport::contentsOf(this);
    const idList files = contents ? FileViewSupport::selectedIds(this) : idList();
    idList notHeld;
    int internal = files.isEmpty() ? 0 : contents->countHeldInternal(files, &notHeld);
    if (notHeld.size() > fileMenuCountedIds) {
        // Not on this thread: the count tells the state when it comes.
        countedFiles = files;
        heldInternal = internal;
        counter->count(sharedDatabase, notHeld, fileMenuTicket);
        // The state told by the last count for the same files stands until this one comes.
        if (files != toldByCount)
            tellFileMenuState(files, -1);
        return;
    }
    countedFiles.clear();
    toldByCount.clear();
    if (!notHeld.isEmpty()) {
        const int counted = contents->countInternal(notHeld);
        internal = counted < 0 ? -1 : internal + counted;
    }
    tellFileMenuState(files, internal);
}

void IconView::fileMenuCounted(quint64 ticket, int internal)
{
    if (ticket != fileMenuTicket)
        return;
    const idList files = countedFiles;
    countedFiles.clear();
    // Told for the files it was made for, while they are the ones selected.
    const bool asked = askedWhileCounting;
    askedWhileCounting = false;
    if (!asked || (FileViewSupport::contentsOf(this) && FileViewSupport::selectedIds(this) == files)) {
        tellFileMenuState(files, internal < 0 ? -1 : heldInternal + internal);
        toldByCount = files;
    }
    // What changed meanwhile is worked out now (a transfer into the database, a new selection).
    if (asked && !fileMenuEvaluation.isActive())
        fileMenuEvaluation.start();
}

void IconView::tellFileMenuState(const idList& files, int internal)
{
    int flags = 0;
    if (!files.isEmpty() && internal >= 0) {
        // Linked files can be transferred into the database only while it may be changed.
        if (internal == 0 && sharedDatabase && !sharedDatabase->readOnly)
            flags = 1;
        else if (internal == files.size())
            flags = 2;
    }
    emit fileActionsToBeShown(flags);
}

void IconView::addOwnMenuEffects(FileViewSupport::MenuEffects* effects, const QModelIndex& first, int cells)
{
    effects->iconView = true;
    // The entries act later, when rows may have moved: they keep the file, not the index.
    const id firstFile = FileViewSupport::fileAt(this, first);
    const id explorerFile = FileViewSupport::fileAt(this, cells == 1 ? first : currentIndex());
    effects->open = [this, firstFile] {
        const QModelIndex now = FileViewSupport::viewIndexOf(this, firstFile, modelColumn());
        if (now.isValid())
            openFile(now, false);
    };
    effects->showInExplorer = [explorerFile] { FileViewSupport::showFileInFileBrowser(explorerFile, true); };
    effects->exportDatabase = [this] { exportSelected(); };
    effects->exportShell = [this] { exportShellDB(); };
    effects->exportCsv = [this] { exportCSV(); };
    effects->showRelated = [this] { showSimilarFiles(); };
}
