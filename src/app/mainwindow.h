#pragma once

#include <QItemSelection>
#include <QList>
#include <QMainWindow>
#include <QMultiMap>
#include <QPointer>
#include <QQueue>
#include <functional>

#include "adding/fileaddworker.h"
#include "adding/presentableduplicates.h"
#include "app/backgroundthreads.h"
#include "platform/settingskeys.h"
#include "database/database.h"
#include "database/dbdetails.h"
#include "database/dbspecifierlackingpassword.h"
#include "fileops/deletedfilerepresentations.h"
#include "fileops/filemodificationdialog.h"

class QMessageBox;
class ExternalFileModel;
class ExternalFileView;
class ContentsModel;
class QAction;
class QActionGroup;
class QDockWidget;
class QFileSystemModel;
class QLineEdit;
class QProgressBar;
class UpdateHandler;
class IconView;
class ListView;
class PopupMessager;
class QMenu;
class FileOperationProgress;
class MiscOperationThread;
class QSortFilterProxyModel;
class QStackedWidget;
class QThread;
class QToolBar;
class QTreeView;
class Sorter;
class SmallLineEdit;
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

// The program's one top-level window: it holds the docks, views and models of every
// subsystem, joins them with signals, follows the state of the shared database and runs
// the flows that open, create, connect and switch databases.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Second construction step, once the process-wide background objects exist.
    void initialise();

    // The first main window of the process.
    static MainWindow* instance;

    // Asks for a database file; forSaving picks a save dialog. Tests replace it.
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& folder,
                                              const QString& filter, bool forSaving)>;
    static FileChooser chooseFile;
    // Asks for server connection details, pre-filled; null details mean cancelled.
    using DetailsPrompt = std::function<DBDetails(const DBDetails& initial)>;
    static DetailsPrompt promptForDetails;
    // Asks for the folder files are extracted into; empty means cancelled. Tests replace it.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& folder)>;
    static FolderChooser chooseFolder;
    // Asks for files to add; empty means cancelled. Tests replace it.
    using FilesChooser = std::function<QStringList(QWidget* parent, const QString& caption, const QString& folder)>;
    static FilesChooser chooseFiles;

    Database::ConnectionState connectionState() const { return state; }
    // Whether the first open after start-up has run.
    bool isSetUp() const { return setUp; }
    const QQueue<DBSpecifierLackingPassword>& recentDatabaseList() const { return recentDatabases; }
    // The text of the "Database Info" box.
    QString databaseVersionText() const;
    QList<QAction*> recentDatabaseActions() const { return recentActions; }
    bool isServerConnectedThisRun(const DBDetails& details) const { return connectedServerDetails.contains(details); }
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
    QLineEdit* fileSearchLine() const { return searchLine; }
    QMessageBox* backgroundErrorMessageBox() const { return backgroundErrorBox; }
    FileModificationDialog* updatedFilesNotice() const { return modificationNotice; }

    bool openDatabase(const DBSpecifier& specifier);

    // The title for a database: one form at start, after a switch and after a disconnect.
    static QString titleFor(const Database* database);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void refreshAll(bool differentDatabase);
    void clearAllViews();

public slots:
    void setViewsEnabled(bool enabled);
    void databaseCreationWarning();
    void promptAboutDuplicates(const PresentableDuplicates& duplicates);
    void stopFileAddWorker_nonblocking();
    void changeState(Database::ConnectionState newState);
    void delayedSetup();
    void addFiles();
    // System files dropped on a file view ("text/uri-list" bytes): added to the open node, or
    // given the tags the title bar requires when no node is open.
    void addFilesUnderCurrent(const QByteArray& uriList);
    // Shows the files whose name, ID code or description contains the search line's text.
    void fileSearch();
    void showError(const QString& title, const QString& text);
    // After every operation of the adding worker: the errors gathered while it ran unseen.
    void showAutoLinkErrors();
    void changeViewMode();
    void linkToFilesToggled(bool linkOn);
    void fixDockLayout();
    // The Help menu's reading windows and boxes, and the View menu's "Database Info".
    void showQuickStart();
    void showManual();
    void showLicense();
    void showNameplate();
    void showDatabaseVersion();
    void editPreferences();
    void clearMessageIfIndicatorOfActivity();
    void evaluateFileMenuItems(const QItemSelection& selection);
    // Bit 0: every selected file is linked and may be transferred into the database.
    void setFileActionsEnabled(int bits);
    void evaluateTagMenuItems(const QItemSelection& selection);
    void newDatabase();
    bool openLocalDatabaseWithPrompt();
    void openRemoteDatabaseWithPrompt(const DBDetails& details);
    void openRemoteDatabaseWithPrompt();
    bool openRemoteDatabase(const DBDetails& details);
    bool openRemoteDatabase();
    void disconnectFromDatabase();
    void refreshTagRelatedModels(const QModelIndex& index);
    void openRecentDatabase();
    void updateRecentDatabases();
    void showLocateFiles(bool any);
    void slotTagsANDOpenPressed();
    void slotTagsOROpenPressed();
    void updateLocalData(bool fullUpdate);
    void showOperationStarted(const QString& text, FileAddWorker::OperationVisibility visibility);
    void updateBrowsingTreeTitle();
    void updateSorting(SettingsKeys::NodeSortingType type);
    void extractFiles();
    void locateMissingFiles();
    void notifyOfUpdatedFiles(const idList& updated, const DeletedFileRepresentations& deleted);
    // Feedback and the new-version widgets of the "Search Files" tool bar.
    void sendFeedback();
    void getLatest();
    void installNewVersion();
    void newVersionDownloaded(bool ok);
    void showDownloadProgress(qlonglong received, qlonglong total);
    void stopDownload();
    // Exports of the focused view (the browsing tree, else the tag view, else the file views).
    void exportSomething();
    void exportShell();
    void exportCSV();
    void evaluateExportViability();
    // Links the tags selected in the tag list to the files selected in the file view shown.
    void linkTagsToFiles();
    // Links and unlinks the tags of the browsing tree's nodes to and from the selected files.
    void showTags();
    void importDatabase();
    void importShell();

protected:
    void timerEvent(QTimerEvent* event) override;
    // Closing the window ends the program: the reading windows of the Help menu close with it,
    // and what the user saw at that moment is what the next start shows.
    void closeEvent(QCloseEvent* event) override;

private:
    void showErrorBox(const QString& title, const QString& text);
    void evaluateLinkTagsToFiles();
    // The export commands of the views and the Export menu, joined to the export side.
    void joinExports();
    void createViews();
    void runImport(bool shell);
    void createDocks();
    void restoreHeaderStates();
    void createActions();
    void createToolBars();
    void createMenus();
    void createUpdateWidgets(QToolBar* searchBar);
    void enableActionsForState(Database::ConnectionState forState);
    void connectBrowsingTreeSignals();
    void evaluateNodeMenu(bool tagNodeOpen);
    void evaluateNodeMenuVisibility();
    void reloadRelationships();
    void editTagGroups();
    void restoreBrowsingTreeSelection();
    void joinFolderLinks();
    void addFolderLinkMenu(QMenu* menu);
    void checkLinkedFoldersAtLaunch();
    void joinBrowsingTreeDialog();
    bool openLocalDatabase(const DBSpecifier& specifier);
    // The one box of a local database that could not be opened, with what is wrong.
    void showOpenProblem(const QString& problem);
    bool checkDatabaseVersion(QSqlDatabase connection);
    bool connectToRemoteDatabase(const DBDetails& details);
    void finishDisconnect(quint64 openGeneration);
    void saveBrowsingState();
    void restoreBrowsingState();
    void showAllFiles();
    void putFirstInRecent(const DBSpecifierLackingPassword& entry);
    void installSwitchHooks();
    QString databaseText() const;
    QAction* makeAction(const QString& text, const QString& icon = QString());

    Database::ConnectionState state = Database::CLOSED;
    // Edit mode and the last focused view, shared by the views of this window.
    InteractionState* interaction = nullptr;
    int probeTimerId = 0;
    bool probeFailureShown = false;
    bool setUp = false;
    // Whether the External Files dock was shown when the window was closed; -1 before.
    int externalFileDockShownAtClose = -1;

    FileAddWorker* worker = nullptr;
    QThread* workerThread = nullptr;
    FileOperationProgress* fileProgress = nullptr;
    MiscOperationThread* miscThread = nullptr;
    // Stopped before every switch of the database.
    BackgroundThreads threads;

    TagModel* tags = nullptr;
    QSortFilterProxyModel* tagProxy = nullptr;
    TagView* tagList = nullptr;
    TagGroupBar* groupBar = nullptr;
    MetaDataBox* metaBox = nullptr;
    TBtreeView* tbView = nullptr;
    TRmodel* trModel = nullptr;
    TRview* trView = nullptr;
    QAction* deleteNodeAction = nullptr;
    QAction* relationshipsAction = nullptr;
    QAction* invertedAction = nullptr;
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

    QActionGroup* viewModeGroup = nullptr;
    QAction* thumbnailsAction = nullptr;
    QAction* listAction = nullptr;
    QAction* extAction = nullptr;
    QAction* intAction = nullptr;
    QAction* extractFilesAction = nullptr;
    QAction* newTagAction = nullptr;
    QAction* newDatabaseAction = nullptr;
    QAction* openAction = nullptr;
    QAction* connectAction = nullptr;
    QAction* disconnectAction = nullptr;
    QAction* databaseInfoAction = nullptr;
    QAction* exitAction = nullptr;
    QAction* transferToInternalAction = nullptr;
    QAction* locateMissingFilesAction = nullptr;
    QAction* deleteFilesAction = nullptr;
    QAction* removeFromNodeAction = nullptr;
    QAction* addFilesAction = nullptr;
    QAction* linkTagsToFilesAction = nullptr;
    QAction* sendFeedbackAction = nullptr;
    UpdateHandler* updateHandler = nullptr;
    QAction* downloadNewVersionAction = nullptr;
    QAction* installNewVersionAction = nullptr;
    QAction* cancelDownloadAction = nullptr;
    QAction* downloadWidgetAction = nullptr;
    QProgressBar* downloadProgressBar = nullptr;
    QList<QAction*> recentActions;
    QAction* recentSeparator = nullptr;
    QAction* tagsAndAction = nullptr;
    QAction* tagsOrAction = nullptr;
    QAction* editModeAction = nullptr;
    QAction* fileSearchAction = nullptr;
    QAction* searchLineAction = nullptr;
    QLineEdit* searchLine = nullptr;
    // One reusable, non-blocking box for the errors of operations, with "Cancel Operation".
    QMessageBox* backgroundErrorBox = nullptr;
    // Errors reported while the adding worker ran an operation unseen, by title.
    QMultiMap<QString, QString> backgroundErrors;
    // The last "File Details Updated" notice; the next one replaces it.
    QPointer<FileModificationDialog> modificationNotice;
    SmallLineEdit* tagFilterLine = nullptr;
    QMenu* databaseMenu = nullptr;
    QMenu* importMenu = nullptr;
    QMenu* exportMenu = nullptr;
    QAction* exportDatabaseAction = nullptr;
    QAction* exportShellAction = nullptr;
    QAction* exportCsvAction = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* tagMenu = nullptr;
    QMenu* nodeMenu = nullptr;
    BrowsingTreeDialog* treeDialog = nullptr;
    QList<QAction*> browsingTreeDialogActions;
    QMenu* viewMenu = nullptr;
    QMenu* editMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QToolBar* tagFilterBar = nullptr;
    QToolBar* tagToolsBar = nullptr;

    QList<QAction*> tagSelectionActions;
    QList<QAction*> fileSelectionActions;
    QList<QAction*> modifyingActions;
    QList<QMenu*> modifyingMenus;

    QQueue<DBSpecifierLackingPassword> recentDatabases;
    // Full details, password included, of the servers connected in this run; never stored.
    QList<DBDetails> connectedServerDetails;
};
