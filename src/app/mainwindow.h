#pragma once

#include <QMainWindow>
#include <memory>

#include "adding/fileaddworker.h"
#include "app/backgroundthreads.h"
#include "app/databaseflows.h"
#include "fileops/deletedfilerepresentations.h"
#include "fileops/filemodificationdialog.h"

class QMessageBox;
class ExternalFileModel;
class ExternalFileView;
class ContentsModel;
class QDockWidget;
class QLineEdit;
class IconView;
class ListView;
class PopupMessager;
class FileOperationProgress;
class MiscOperationThread;
class QSortFilterProxyModel;
class QStackedWidget;
class QThread;
class Sorter;
class TagModel;
class TagView;
class TagGroupBar;
class MetaDataBox;
class BrowsingTreeDialog;
class TBtreeView;
class TRmodel;
class TRview;
class TitleWidget;
class InteractionState;
class MainMenus;
class FileCommands;
class OperationNotices;
class WindowDialogs;
class WorkerFolderLinks;
class LocalDataReload;
class BrowsingState;
class WindowSwitchObserver;
class OperationGate;

// The program's one top-level window: it builds the docks, views and models of every
// subsystem and joins them with signals. Its parts do the work: DatabaseFlows opens,
// creates, connects, switches and leaves databases (WindowSwitchObserver readies the views
// around each switch, BrowsingState keeps what the user looked at per database);
// LocalDataReload reads the views again after another user's change; MainMenus holds the
// actions, tool bars and menus; FileCommands runs the commands on files; OperationNotices
// tells the user what the background operations report. The dialogs they ask through are
// handed in (the platform's own when none are given).
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(WindowDialogs* dialogs = nullptr);
    ~MainWindow() override;

    // Second construction step, once the process-wide background objects exist.
    void initialise();

    DatabaseFlows* databaseFlows() const { return flows; }
    MainMenus* mainMenus() const { return menus; }
    FileCommands* fileCommands() const { return files; }
    Database::ConnectionState connectionState() const { return flows->connectionState(); }
    // Whether the first open after start-up has run.
    bool isSetUp() const { return setUp; }
    const QQueue<DBSpecifierLackingPassword>& recentDatabaseList() const { return flows->recentDatabaseList(); }
    QString databaseVersionText() const { return flows->databaseVersionText(); }
    QList<QAction*> recentDatabaseActions() const;
    bool isServerConnectedThisRun(const DBDetails& details) const { return flows->isServerConnectedThisRun(details); }
    TagModel* tagModel() const { return tags; }
    TagView* tagView() const { return tagList; }
    TagGroupBar* tagGroupBar() const { return groupBar; }
    MetaDataBox* metaDataBox() const { return metaBox; }
    IconView* thumbnailView() const { return iconView; }
    ListView* fileListView() const { return listView; }
    TBtreeView* browsingTreeView() const { return tbView; }
    TRmodel* relationshipModel() const { return trModel; }
    TRview* relationshipView() const { return trView; }
    ContentsModel* contentsModel() const { return contents; }
    FileAddWorker* fileAddWorker() const { return worker; }
    QThread* fileAddWorkerThread() const { return workerThread; }
    TitleWidget* titleBar() const { return title; }
    InteractionState* interactionState() const { return interaction; }
    FileOperationProgress* operationProgress() const { return fileProgress; }
    MiscOperationThread* operationThread() const { return miscThread; }
    BackgroundThreads* backgroundThreads() { return &threads; }
    QLineEdit* fileSearchLine() const;
    QMessageBox* backgroundErrorMessageBox() const;
    // What holds back the window's input while a long operation shows its progress.
    OperationGate* operationGate() const { return gate; }
    // Whether an operation runs that a close of the window waits for: an add, import or
    // transfer of the adding worker, an operation of the background thread, or a check of
    // the modification checker.
    bool operationRunning() const;
    // Whether the window was asked to close and waits for the running operations to end.
    bool isClosingAfterOperations() const { return closingAfterOperations; }
    FileModificationDialog* updatedFilesNotice() const;

    // The database flows, under the names the rest of the program knows them by.
    bool openDatabase(const DBSpecifier& specifier) { return flows->openDatabase(specifier); }
    bool openLocalDatabaseWithPrompt() { return flows->openLocalDatabaseWithPrompt(); }
    bool openRemoteDatabase(const DBDetails& details) { return flows->openRemoteDatabase(details); }
    void newDatabase() { flows->newDatabase(); }
    void disconnectFromDatabase() { flows->disconnectFromDatabase(); }
    void addFiles();
    void showTags();

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void refreshAll(bool differentDatabase);
    void clearAllViews();

public slots:
    void setViewsEnabled(bool enabled);
    void changeState(Database::ConnectionState newState);
    void delayedSetup();
    // Shows the files whose name, ID code or description contains the search line's text.
    void fileSearch();
    void showError(const QString& title, const QString& text);
    void changeViewMode();
    // "Show All Docks": every dock arranged again and shown.
    void fixDockLayout();
    void restoreDocks();
    void showTagRelationshipNotAllowed();
    // The Help menu's quick start guide.
    void showQuickStart();
    void clearMessageIfIndicatorOfActivity();
    void refreshTagRelatedModels(const QModelIndex& index);
    void updateLocalData(bool fullUpdate);
    void updateBrowsingTreeTitle();
    void notifyOfUpdatedFiles(const idList& updated, const DeletedFileRepresentations& deleted);

protected:
    // Closing the window ends the program: the reading windows of the Help menu close with it,
    // and what the user saw at that moment is what the next start shows. A long operation
    // that runs is first stopped at its next safe point (what it finished stays, whole); the
    // window closes once every one has ended, while its events go on meanwhile.
    void closeEvent(QCloseEvent* event) override;

private:
    void createViews();
    void createDocks();
    void arrangeDocks();
    void restoreHeaderStates();
    void joinDatabaseFlows();
    void reloadRelationships();
    void restoreBrowsingTreeSelection();
    void checkLinkedFoldersAtLaunch();
    void joinBrowsingTreeDialog();
    // Asks every running operation to stop and no new one to start; true when none runs.
    bool stopOperationsForClosing();
    void closeOnceOperationsEnded();

    std::unique_ptr<WindowDialogs> ownDialogs;
    WindowDialogs* dialogs = nullptr;
    DatabaseFlows* flows = nullptr;
    MainMenus* menus = nullptr;
    FileCommands* files = nullptr;
    OperationNotices* notices = nullptr;
    // Around every switch of the databases (the views follow once they are made).
    std::unique_ptr<WindowSwitchObserver> switchObserver;
    // What the user was looking at, kept per database.
    BrowsingState* browsing = nullptr;
    // The views read again after another user's change.
    LocalDataReload* reloader = nullptr;
    // Edit mode and the last focused view, shared by the views of this window.
    InteractionState* interaction = nullptr;
    bool setUp = false;
    // Whether the External Files dock was shown when the window was closed; -1 before.
    int externalFileDockShownAtClose = -1;

    FileAddWorker* worker = nullptr;
    std::unique_ptr<WorkerFolderLinks> folderLinks;
    QThread* workerThread = nullptr;
    FileOperationProgress* fileProgress = nullptr;
    MiscOperationThread* miscThread = nullptr;
    // Stopped before every switch of the database.
    BackgroundThreads threads;
    OperationGate* gate = nullptr;
    bool closingAfterOperations = false;

    TagModel* tags = nullptr;
    QSortFilterProxyModel* tagProxy = nullptr;
    TagView* tagList = nullptr;
    TagGroupBar* groupBar = nullptr;
    MetaDataBox* metaBox = nullptr;
    TBtreeView* tbView = nullptr;
    TRmodel* trModel = nullptr;
    TRview* trView = nullptr;
    ContentsModel* contents = nullptr;
    Sorter* sorter = nullptr;
    ListView* listView = nullptr;
    IconView* iconView = nullptr;
    PopupMessager* popups = nullptr;
    QStackedWidget* viewStack = nullptr;
    bool showIconView = true;
    ExternalFileModel* externalFileModel = nullptr;
    QSortFilterProxyModel* externalFileProxy = nullptr;
    ExternalFileView* externalFileView = nullptr;
    TitleWidget* title = nullptr;

    QDockWidget* tagDock = nullptr;
    QDockWidget* tbTreeDock = nullptr;
    QDockWidget* trDock = nullptr;
    QDockWidget* metaDataDock = nullptr;
    QDockWidget* externalFileDock = nullptr;

    BrowsingTreeDialog* treeDialog = nullptr;
};
