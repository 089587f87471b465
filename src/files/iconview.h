#pragma once

#include <QListView>
#include <QTimer>

#include "database/types.h"
#include "files/fileexportrequest.h"
#include "files/fileitemview.h"
#include "files/internalcounter.h"

class File;

// The thumbnail grid of the shown files. Besides the commands it shares with the list view,
// it opens files (images in the preview, other files with the application that the system
// associates with them) and exports the selected files. A drag of files from it moves them;
// a press off a thumbnail starts a rubber band; tags are dropped on a thumbnail only.
class IconView : public FileItemView<IconView, QListView>
{
    Q_OBJECT
public:
    explicit IconView(QWidget* parent = nullptr);
    ~IconView() override;
    // The cells laid out by one slice of the grid's layout.
    static constexpr int layoutBatchRows = 10000;

    // The loaded records of the distinct selected rows.
    QList<File*> selectedFiles() const;

signals:
    void extract();
    void previewingFile(id file);
    void fileActionsToBeShown(int flags);
    void openFileTagTree();
    void locateMissingFiles();
    // The properties dialog of a file was opened (it deletes itself when closed).
    void propertiesOpened(QWidget* dialog);
    // A preview window was opened (it deletes itself when closed).
    void previewOpened(QWidget* preview);
    // A file of the database is to be opened with its associated application; the
    // background operation thread extracts an internal file first.
    void openDatabaseFileRequested(id file);
    // An export for the background operation thread.
    void exportRequested(const FileExportRequest& request);

public slots:
    void openFile(const QModelIndex& index, bool tryPreview);
    void openFile(const QModelIndex& index);
    void openExternally(const QModelIndex& index);
    void exportSelected();
    void exportShellDB();
    void exportCSV();
    void showSimilarFiles();
    // Tells the File menu's state of the selected files (fileActionsToBeShown) at the next
    // turn of the event loop, once for all the requests of a turn. The files' records tell
    // which are internal, so no statement runs while they are loaded; a few files not loaded
    // are counted by one statement. More are counted on a thread of their own, and their
    // count tells the state when it comes (while the files it was made for are selected);
    // meanwhile the state offers nothing that depends on what the files are (0), and what
    // is asked for is worked out once the count has come.
    void evaluateFileMenuActions();

public:
    // Up to this many selected files whose records are not loaded are counted by a statement
    // on the window's thread.
    static constexpr int fileMenuCountedIds = 2000;
    // Whether the state waits for a count of files on its own thread.
    bool fileMenuAwaitsCount() const { return counter->isCounting(); }

protected:
    void addOwnMenuEffects(FileViewSupport::MenuEffects* effects, const QModelIndex& first, int cells) override;
    // The keys that move the current file bring it into sight, also while the grid is laid
    // out a slice at a time: a file not laid out yet is scrolled to when its slice is.
    void keyPressEvent(QKeyEvent* event) override;
    // End goes to the last file, laid out or not; the moves that are measured on the grid
    // (up, down, a page) wait for the whole grid when the current file is not on it yet.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // Works out the File menu's state now from the selected rows' files.
    void fileMenuActionsNow();
    // Tells the state for the files and their count of internal ones (-1: not known).
    void tellFileMenuState(const idList& files, int internal);
    QTimer fileMenuEvaluation;
    // Counts the internal files among many selected files not loaded.
    InternalCounter* counter;
    void fileMenuCounted(quint64 ticket, int internal);
    // Each working out of the state has its ticket: a count tells the state only for the one
    // that asked for it.
    quint64 fileMenuTicket = 0;
    // For the count that runs: the files selected when it was asked for, and how many of
    // those whose records were held then are internal.
    idList countedFiles;
    int heldInternal = 0;
    // The files whose state a count told last (none once another state was told).
    idList toldByCount;
    // The state was asked for while a count ran.
    bool askedWhileCounting = false;

    // Whether every row has its place on the grid.
    bool gridComplete() const;
    // Lays out the rest of the grid at once.
    void completeGrid();
    // Scrolls to the current file once it is laid out.
    void showCurrentWhenLaidOut();
    bool currentToBeShown = false;

    bool openPreview(const QModelIndex& index, File* file);
    void showFileInFileBrowser(const QModelIndex& index);
    FileExportRequest newExportRequest() const;
};
