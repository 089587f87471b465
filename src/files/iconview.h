#pragma once

#include <QListView>
#include <QTimer>

#include "database/types.h"
#include "files/fileexportrequest.h"
#include "files/fileitemview.h"
#include "files/turnthrottle.h"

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
    // Tells the File menu's state of the selected files (fileActionsToBeShown): at once for
    // the first request of a turn of the event loop, once more at the next turn for all the
    // requests after it in the same turn. The files' records tell which are internal, so no
    // statement runs while they are loaded; a few files not loaded are counted by one
    // statement. For more, their records are asked of the loading thread and the state is
    // worked out again as they arrive (every fileMenuRecordsWaitMs at most), until all have
    // come or the loading thread has stopped; meanwhile the state offers nothing that depends
    // on what the files are (0).
    void evaluateFileMenuActions();

public:
    // Up to this many selected files whose records are not loaded are counted by a statement.
    static constexpr int fileMenuCountedIds = 2000;
    static constexpr int defaultFileMenuRecordsWaitMs = 100;
    void setFileMenuRecordsWaitMs(int ms) { recordsWait.setInterval(ms); }
    // Whether the state waits for records of selected files.
    bool fileMenuAwaitsRecords() const { return awaitingRecords; }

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
    TurnThrottle* fileMenuEvaluation;
    // Records of selected files were asked for: the state is worked out again when the timer
    // runs out, not at every arrival of records.
    bool awaitingRecords = false;
    QTimer recordsWait;
    // The files whose records were asked for.
    idList awaitedFiles;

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
