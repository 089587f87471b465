#pragma once

#include <QItemSelection>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPointer>

#include "database/database.h"
#include "platform/settingskeys.h"

class DatabaseFlows;
class MainWindow;
class QAction;
class QActionGroup;
class QLineEdit;
class QMenu;
class QSettings;
class QToolBar;
class SmallLineEdit;
class UpdateBar;

// The commands of the main window: its actions, tool bars and menus, joined to the views,
// the window and the database flows, and kept enabled as the database, the selections and
// the focused view allow.
class MainMenus : public QObject
{
    Q_OBJECT
public:
    // Makes the view-mode and "Ext"/"Int" actions; build() makes the rest once the views exist.
    MainMenus(MainWindow* window, DatabaseFlows* flows);

    void build();
    // The tool bar of the tag filter goes before the tag tools once the window's state is restored.
    void placeTagFilterBar();
    // What the next start shows of these commands.
    void saveSettings(QSettings& settings) const;

    bool showsThumbnails() const;
    void setThumbnailMode(bool thumbnails);
    QList<QAction*> recentDatabaseActions() const { return recentActions; }
    QLineEdit* fileSearchLine() const;
    // The actions that open the dialog of the browsing trees (server databases only).
    QList<QAction*> browsingTreeDialogActions() const { return treeDialogActions; }
    // Database > Exit (null before build()).
    QAction* exitCommand() const { return exitAction; }

public slots:
    void enableActionsForState(Database::ConnectionState forState);
    void evaluateFileMenuItems(const QItemSelection& selection);
    // Bit 0: every selected file is linked and may be transferred into the database.
    void setFileActionsEnabled(int bits);
    void evaluateTagMenuItems(const QItemSelection& selection);
    void evaluateNodeMenuVisibility();
    // The Node menu offers "Auto Link To Folder" for an open tag node without a folder link,
    // and the submenu "Auto Link to Folder" with "View Path" and "Remove" for one with a link.
    void slotNodeMenuAboutToShow();
    // The check marks "Tag Relationships Enabled" and "Tag Node Inverted" of the open node.
    void evaluateNodeOptions();
    // The tag view opens its selected tags: files having all of them, or at least one.
    void slotTagsANDOpenPressed();
    void slotTagsOROpenPressed();
    void showLocateFiles(bool any);
    void linkToFilesToggled(bool linkOn);
    void showRecentDatabases();
    // Exports of the focused view (the browsing tree, else the tag view, else the file views).
    void exportSomething();
    void exportShell();
    void exportCSV();
    void evaluateExportViability();
    void editPreferences();
    void editTagGroups();
    void updateSorting(SettingsKeys::NodeSortingType type);
    // The Help menu's reading windows and boxes, and the View menu's "Database Info".
    void showQuickStart();
    void showManual();
    void showLicense();
    void showNameplate();
    void showDatabaseVersion();
    // "Send feedback": a new feedback dialog each time, without parent, not modal.
    void sendFeedback();

private:
    void createActions();
    void createToolBars();
    void createMenus();
    void createDatabaseMenu();
    void createFileMenu();
    void createNodeMenu();
    void joinExports();
    void evaluateNodeMenu(bool tagNodeOpen);
    void evaluateLinkTagsToFiles();
    QAction* makeAction(const QString& text, const QString& icon = QString());

    MainWindow* window;
    DatabaseFlows* flows;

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
    bool missingFilesKnown = false; // the last word of the missing files: some are missing
    QAction* deleteFilesAction = nullptr;
    QAction* removeFromNodeAction = nullptr;
    QAction* addFilesAction = nullptr;
    QAction* linkTagsToFilesAction = nullptr;
    QAction* sendFeedbackAction = nullptr;
    QAction* deleteNodeAction = nullptr;
    QAction* relationshipsAction = nullptr;
    QAction* invertedAction = nullptr;
    QAction* autoLinkAction = nullptr;
    QAction* viewPathAction = nullptr;
    QAction* removeLinkAction = nullptr;
    // Exists only while the open tag node has a folder link.
    QPointer<QMenu> autoLinkMenu;
    QList<QAction*> recentActions;
    QAction* recentSeparator = nullptr;
    QAction* tagsAndAction = nullptr;
    QAction* tagsOrAction = nullptr;
    QAction* editModeAction = nullptr;
    QAction* fileSearchAction = nullptr;
    QAction* searchLineAction = nullptr;
    QLineEdit* searchLine = nullptr;
    SmallLineEdit* tagFilterLine = nullptr;
    UpdateBar* updateBar = nullptr;
    QMenu* databaseMenu = nullptr;
    QMenu* importMenu = nullptr;
    QMenu* exportMenu = nullptr;
    QAction* exportDatabaseAction = nullptr;
    QAction* exportShellAction = nullptr;
    QAction* exportCsvAction = nullptr;
    QMenu* fileMenu = nullptr;
    QMenu* tagMenu = nullptr;
    QMenu* nodeMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* editMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QToolBar* tagFilterBar = nullptr;
    QToolBar* tagToolsBar = nullptr;
    QList<QAction*> treeDialogActions;

    QList<QAction*> tagSelectionActions;
    QList<QAction*> fileSelectionActions;
    QList<QAction*> modifyingActions;
    QList<QMenu*> modifyingMenus;
};
