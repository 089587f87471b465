/*
 * Builds the main window's actions, tool bars and menus, and keeps their enabled, visible and
 * checked states in step with the database and the selections. A triggered action goes straight to
 * the view, FileCommands or DatabaseFlows slot it is connected to, or to a slot here that picks
 * the target first. State comes back the other way: signals of the flows, models and selection
 * models run the evaluate functions, which read the selection, the open node and sharedDatabase
 * afresh instead of trusting the signal's argument. The constructor makes the view-mode and link
 * actions; build() makes the rest and has to run before the other slots can be used.
 */
#include "app/mainmenus.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QToolBar>

#include "adding/fileaddworker.h"
#include "app/databaseflows.h"
#include "app/feedbackdialog.h"
#include "app/filecommands.h"
#include "app/helpwindow.h"
#include "app/mainwindow.h"
#include "app/preferencesdialog.h"
#include "app/smalllineedit.h"
#include "app/updatebar.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/versions.h"
#include "files/contentsmodel.h"
#include "files/iconview.h"
#include "files/interactionstate.h"
#include "files/listview.h"
#include "platform/applog.h"
#include "platform/prompter.h"
#include "tags/taggroupbar.h"
#include "tags/taggroupform.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"

// The actions made here exist before build(), so showsThumbnails(), setThumbnailMode() and
// saveSettings() can already be called between the two.
MainMenus::MainMenus(MainWindow* window, DatabaseFlows* flows) : QObject(window), window(window), flows(flows)
{
    viewModeGroup = new QActionGroup(window);
    viewModeGroup->setExclusive(true);
    thumbnailsAction = makeAction(tr("Thumbnails"), QStringLiteral(":icons/iconView.png"));
    thumbnailsAction->setCheckable(true);
    listAction = makeAction(tr("List"), QStringLiteral(":icons/listView.png"));
    listAction->setCheckable(true);
    viewModeGroup->addAction(thumbnailsAction);
    viewModeGroup->addAction(listAction);
    // The group's triggered() comes from a user's choice, not from setChecked(), so
    // setThumbnailMode() can move the check mark without calling changeViewMode().
    connect(viewModeGroup, &QActionGroup::triggered, window, &MainWindow::changeViewMode);

    // Without a stored value files are linked, so Ext starts checked and Int unchecked.
    const bool linkToFiles = QSettings().value(QStringLiteral("MainWindow/linkToFiles"), true).toBool();
    extAction = makeAction(tr("Ext"));
    extAction->setToolTip(tr("Link to files (keep external)"));
    extAction->setCheckable(true);
    extAction->setChecked(linkToFiles);
    intAction = makeAction(tr("Int"));
    intAction->setToolTip(tr("Copy files into database (make internal)"));
    intAction->setCheckable(true);
    intAction->setChecked(!linkToFiles);
    // Connected after the starting marks are set, so construction does not run
    // linkToFilesToggled(). Ext and Int are in no action group; that slot is what keeps them
    // opposite.
    connect(extAction, &QAction::toggled, this, &MainMenus::linkToFilesToggled);
    // Int means the reverse of linking, so its state is negated: Int switched on calls
    // linkToFilesToggled(false).
    connect(intAction, &QAction::toggled, this, [this](bool on) { linkToFilesToggled(!on); });
}

// The order is fixed. The tool bars and menus place actions that createActions() makes, and
// joinExports() connects export actions that createMenus() adds.
void MainMenus::build()
{
    // The connected slots use nodeMenu, importMenu and other members without a null check, so
    // neither signal may arrive before the create calls below have finished.
    connect(flows, &DatabaseFlows::databaseSwitched, this, &MainMenus::evaluateNodeMenuVisibility);
    connect(flows, &DatabaseFlows::commandsFollow, this, &MainMenus::enableActionsForState);
    createActions();
    createToolBars();
    createMenus();
    joinExports();
}

void MainMenus::placeTagFilterBar()
{
    // Puts the filter bar directly before the tag tools bar. Both bars come from createToolBars(),
    // so build() must have run.
    window->insertToolBar(tagToolsBar, tagFilterBar);
}

void MainMenus::saveSettings(QSettings& settings) const
{
    // The search action exists only after createToolBars(), hence the check; extAction is made in
    // the constructor and needs none. The check mark stands for the line's visibility because
    // toggled() drives it.
    if (fileSearchAction)
        settings.setValue(QStringLiteral("MainWindow/fileSearchLineVisibility"), fileSearchAction->isChecked());
    // Int is not stored, since it is the opposite of Ext and the constructor derives it again.
    settings.setValue(QStringLiteral("MainWindow/linkToFiles"), extAction->isChecked());
}

bool MainMenus::showsThumbnails() const
{
    return thumbnailsAction->isChecked();
}

// Checking one action unchecks the other through the exclusive group. As this emits no
// triggered(), the view itself is not switched from here.
void MainMenus::setThumbnailMode(bool thumbnails)
{
    (thumbnails ? thumbnailsAction : listAction)->setChecked(true);
}

QLineEdit* MainMenus::fileSearchLine() const
{
    return searchLine;
}

QAction* MainMenus::makeAction(const QString& text, const QString& icon)
{
    // The window is the parent and so deletes the action. An empty icon name gives an action with
    // text alone.
    return icon.isEmpty() ? new QAction(text, window) : new QAction(QIcon(icon), text, window);
}

// Reached from either action, with linkOn already translated to the meaning of Ext. Switching Ext
// off, for example, gives linkOn false: Ext unchecked, Int checked, and the worker told to copy.
void MainMenus::linkToFilesToggled(bool linkOn)
{
    // Without the blockers, setting the other action would emit toggled() and enter this function
    // again. Both are released when the function returns.
    const QSignalBlocker blockExt(extAction);
    const QSignalBlocker blockInt(intAction);
    extAction->setChecked(linkOn);
    intAction->setChecked(!linkOn);
    FileAddWorker::setLinkToFiles(linkOn);
}

void MainMenus::createActions()
{
    TagView* tagList = window->tagView();
    ListView* listView = window->fileListView();
    extractFilesAction = makeAction(tr("Extract Files"), QStringLiteral(":icons/extract.png"));
    newTagAction = makeAction(tr("New Tag"), QStringLiteral(":icons/newTag3.png"));
    newTagAction->setShortcut(QKeySequence::New);
    // Holding the shortcut down must not ask for one new tag after another.
    newTagAction->setAutoRepeat(false);
    connect(newTagAction, &QAction::triggered, tagList, &TagView::slotAddNewTag);
    newDatabaseAction = makeAction(tr("New Local Database"), QStringLiteral(":/icons/new.png"));
    connect(newDatabaseAction, &QAction::triggered, flows, &DatabaseFlows::newDatabase);
    openAction = makeAction(tr("Open"), QStringLiteral(":/icons/folder.png"));
    connect(openAction, &QAction::triggered, flows, &DatabaseFlows::openLocalDatabaseWithPrompt);
    connectAction = makeAction(tr("Connect"), QStringLiteral(":/icons/folder.png"));
    // Queued, so the prompt opens from the event loop after the menu has finished handling the
    // click, not inside it. The context object flows ends the connection when it is destroyed.
    connect(
        connectAction, &QAction::triggered, flows, [this] { flows->openRemoteDatabaseWithPrompt(); },
        Qt::QueuedConnection);
    disconnectAction = makeAction(tr("Disconnect"));
    connect(disconnectAction, &QAction::triggered, flows, &DatabaseFlows::disconnectFromDatabase);
    exitAction = makeAction(tr("Exit"), QStringLiteral(":/icons/close.png"));
    // Exit goes through the window's close(), so it takes the same route as the window's own close
    // button and its close event can still refuse.
    connect(exitAction, &QAction::triggered, window, &QWidget::close);
    transferToInternalAction = makeAction(tr("Transfer to Internal"));
    // Stays off until setFileActionsEnabled() receives a value with the lowest bit set.
    transferToInternalAction->setEnabled(false);
    locateMissingFilesAction = makeAction(tr("Locate Missing Files"));
    // Stays off until showLocateFiles() reports missing files in a writable database.
    locateMissingFilesAction->setEnabled(false);
    deleteFilesAction = makeAction(tr("Delete"), QStringLiteral(":/icons/delete.png"));
    removeFromNodeAction = makeAction(tr("Remove from node"));
    addFilesAction = makeAction(tr("Add Files"), QStringLiteral(":icons/addFiles.png"));
    connect(addFilesAction, &QAction::triggered, window->fileCommands(), &FileCommands::addFiles);
    linkTagsToFilesAction = makeAction(tr("Link Tags to Files"));
    sendFeedbackAction = makeAction(tr("Send feedback"));
    sendFeedbackAction->setToolTip(tr("Send feedback to Quellmar Software"));
    connect(extractFilesAction, &QAction::triggered, window->fileCommands(), &FileCommands::extractFiles);
    connect(locateMissingFilesAction, &QAction::triggered, window->fileCommands(), &FileCommands::locateMissingFiles);
    connect(transferToInternalAction, &QAction::triggered, listView, &ListView::internaliseSelectedFiles);
    connect(deleteFilesAction, &QAction::triggered, listView, &ListView::deleteSelectedFiles);
    connect(removeFromNodeAction, &QAction::triggered, listView, &ListView::removeSelectedFiles);
    // Slots run in the order they were connected, so the tag counts are invalidated after
    // removeSelectedFiles() has been called. Swapping the two lines would let counts be read again
    // from the state before the removal.
    connect(removeFromNodeAction, &QAction::triggered, window->tagModel(), &TagModel::invalidateFileCounts);
    connect(sendFeedbackAction, &QAction::triggered, this, &MainMenus::sendFeedback);
    connect(linkTagsToFilesAction, &QAction::triggered, window->fileCommands(), &FileCommands::linkTagsToFiles);
    // A fixed set of hidden actions is made once and reused; showRecentDatabases() fills them in
    // and shows as many as there are entries. The menu therefore never has to be rebuilt when the
    // list changes.
    for (int i = 0; i < DBSpecifierLackingPassword::recentListSize; ++i) {
        QAction* recent = new QAction(window);
        recent->setVisible(false);
        connect(recent, &QAction::triggered, flows, [this, recent] {
            // An action that has not been filled yet holds an invalid variant, which cannot be
            // converted, so triggering it does nothing. The entry is read at the click, not
            // captured here, because the action's data changes with the list.
            if (recent->data().canConvert<DBSpecifierLackingPassword>())
                flows->openRecentDatabase(recent->data().value<DBSpecifierLackingPassword>());
        });
        recentActions << recent;
    }
}

void MainMenus::createToolBars()
{
    TagView* tagList = window->tagView();
    tagFilterBar = window->addToolBar(tr("Tag Filter"));
    // QMainWindow recognises a tool bar by its object name when it saves and restores the layout.
    // Changing a name makes the stored position of that bar unusable.
    tagFilterBar->setObjectName(QStringLiteral("Tag Filter"));
    tagFilterBar->setMovable(true);

    tagToolsBar = window->addToolBar(tr("Tag tools"));
    tagToolsBar->setObjectName(QStringLiteral("tagTools"));
    tagToolsBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tagToolsBar->addAction(newTagAction);
    tagsAndAction = makeAction(tr("Show files having all of the selected tags (Tab)"), QStringLiteral(":icons/amperstand.png"));
    tagsOrAction = makeAction(tr("Show files having at least one of the selected tags (Ctrl+=)"),
                              QStringLiteral(":icons/or.png"));
    tagToolsBar->addAction(tagsAndAction);
    tagToolsBar->addAction(tagsOrAction);
    // Both start off, and multipleTagsSelected() then carries the new enabled state directly to
    // each action.
    tagsAndAction->setEnabled(false);
    tagsOrAction->setEnabled(false);
    connect(tagsAndAction, &QAction::triggered, this, &MainMenus::slotTagsANDOpenPressed);
    connect(tagsOrAction, &QAction::triggered, this, &MainMenus::slotTagsOROpenPressed);
    connect(tagList, &TagView::multipleTagsSelected, tagsAndAction, &QAction::setEnabled);
    connect(tagList, &TagView::multipleTagsSelected, tagsOrAction, &QAction::setEnabled);
    tagToolsBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    tagFilterLine = new SmallLineEdit(window);
    // The tag list must already have a QSortFilterProxyModel as its model at this point, because
    // the result of the cast is used straight away.
    auto* tagProxy = qobject_cast<QSortFilterProxyModel*>(tagList->model());
    tagProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    tagFilterLine->setToolTip(tr("Tag Filter"));
    tagFilterLine->setPlaceholderText(tr("Tag Filter"));
    // The overload taking a string is chosen explicitly, as the proxy has another for QRegExp. The
    // typed text is thus a regular expression: "a.c" also finds "abc", and empty text lets every
    // tag through.
    connect(tagFilterLine, &QLineEdit::textChanged, tagProxy,
            qOverload<const QString&>(&QSortFilterProxyModel::setFilterRegExp));
    tagFilterBar->addWidget(tagFilterLine);
    // Clearing the line emits textChanged() with empty text, which resets the proxy's filter. A
    // tag just created would otherwise stay hidden if its name did not match the text typed
    // earlier.
    connect(window->tagModel(), &TagModel::createdEmptyTag, tagFilterLine, &QLineEdit::clear);
    connect(window->tagModel(), &TagModel::clearFilter, tagFilterLine, &QLineEdit::clear);
    // Another tag group tab starts unfiltered.
    connect(window->tagGroupBar(), &QTabBar::currentChanged, tagFilterLine, &QLineEdit::clear);

    QToolBar* fileTools = window->addToolBar(tr("File tools"));
    fileTools->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fileTools->addAction(extractFilesAction);
    fileTools->addAction(addFilesAction);
    fileTools->addAction(extAction);
    fileTools->addAction(intAction);
    // Extract Files, Ext and Int are left out of this list because they change nothing in the
    // database, so a read-only one does not grey them here.
    modifyingActions << addFilesAction;
    fileTools->setObjectName(QStringLiteral("mainTools"));
    fileTools->setToolButtonStyle(Qt::ToolButtonIconOnly);
    fileTools->addAction(sendFeedbackAction);
    if (QWidget* button = fileTools->widgetForAction(sendFeedbackAction))
        button->setObjectName(QStringLiteral("feedbackButton"));

    QToolBar* viewMode = window->addToolBar(tr("View-mode"));
    viewMode->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    viewMode->setObjectName(QStringLiteral("viewmode"));
    viewMode->addAction(thumbnailsAction);
    viewMode->addAction(listAction);

    editModeAction = makeAction(tr("Edit Mode"), QStringLiteral(":/icons/edit.png"));
    editModeAction->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_E));
    editModeAction->setAutoRepeat(false);
    editModeAction->setCheckable(true);
    tagToolsBar->addAction(editModeAction);
    const bool editMode = QSettings().value(QStringLiteral("MainWindow/editModeActivated"), false).toBool();
    editModeAction->setChecked(editMode);
    // The tag list is told the starting mode directly. The connection is made afterwards, and with
    // a stored value of false setChecked() would emit nothing anyway.
    tagList->setEditMode(editMode);
    connect(editModeAction, &QAction::toggled, tagList, &TagView::setEditMode);
    viewMode->setToolButtonStyle(Qt::ToolButtonIconOnly);

    QToolBar* searchBar = window->addToolBar(tr("Search Files"));
    searchBar->setObjectName(QStringLiteral("Search Files"));
    searchLine = new QLineEdit(window);
    searchLine->setToolTip(tr("Search Files - Name, Description, ID Code"));
    fileSearchAction = makeAction(tr("File Search"), QStringLiteral(":icons/search.png"));
    fileSearchAction->setCheckable(true);
    searchBar->addAction(fileSearchAction);
    // A widget placed in a tool bar is shown and hidden through the action returned here; hiding
    // the line edit itself would not be reliable.
    searchLineAction = searchBar->addWidget(searchLine);
    connect(searchLine, &QLineEdit::returnPressed, window, &MainWindow::fileSearch);
    const bool searchVisible = QSettings().value(QStringLiteral("MainWindow/fileSearchLineVisibility"), false).toBool();
    // Visibility and check mark are both set by hand because toggled() is connected further down.
    // From then on the check mark alone drives the visibility.
    searchLineAction->setVisible(searchVisible);
    fileSearchAction->setChecked(searchVisible);
    if (!searchLineAction->isVisible())
        searchLine->setPlaceholderText(tr("File name, description or ID code"));
    connect(fileSearchAction, &QAction::toggled, searchLineAction, &QAction::setVisible);
    // Opening a node empties the search text. clear() emits no returnPressed(), so this does not
    // start another search.
    connect(window->browsingTreeView(), &TBtreeView::tbNodeSelected, searchLine, &QLineEdit::clear);
    updateBar = new UpdateBar(searchBar, window);
}

// The order of the addMenu() calls is the order in the menu bar. createActions() must have run,
// since the database and file menus place its actions.
void MainMenus::createMenus()
{
    createDatabaseMenu();
    createFileMenu();

    TagView* tagList = window->tagView();
    tagMenu = window->menuBar()->addMenu(tr("Tag"));
    QAction* assignGroups = tagMenu->addAction(tr("Assign Tag Groups"));
    QAction* deleteTags = tagMenu->addAction(QIcon(QStringLiteral(":icons/delete.png")), tr("Delete"));
    QAction* addTag = tagMenu->addAction(QIcon(QStringLiteral(":icons/add.png")), tr("Add"));
    QAction* renameTag = tagMenu->addAction(tr("Rename"));
    connect(assignGroups, &QAction::triggered, tagList, &TagView::assignTagGroupsToSelection);
    connect(deleteTags, &QAction::triggered, tagList, &TagView::deleteSelected);
    connect(addTag, &QAction::triggered, tagList, &TagView::slotAddNewTag);
    connect(renameTag, &QAction::triggered, tagList, &TagView::renameCurrentTag);
    // Add is left out because it needs no selected tag.
    tagSelectionActions << assignGroups << deleteTags << renameTag;
    // This follows the selection model the view has now. Giving the view another model later would
    // create a new selection model, and these connections would not follow it.
    connect(tagList->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainMenus::evaluateTagMenuItems);
    // The whole menu is greyed in a read-only database, as each of its commands changes tags. The
    // File menu is handled differently, command by command.
    modifyingMenus << tagMenu;
    // selectionChanged() comes only with a change, so the starting state with nothing selected has
    // to be set here.
    for (QAction* action : tagSelectionActions)
        action->setEnabled(false);

    createNodeMenu();

    viewMenu = window->menuBar()->addMenu(tr("View"));
    databaseInfoAction = viewMenu->addAction(tr("Database Info"));
    connect(databaseInfoAction, &QAction::triggered, this, &MainMenus::showDatabaseVersion);
    connect(viewMenu->addAction(tr("Show All Docks")), &QAction::triggered, window, &MainWindow::fixDockLayout);
    treeDialogActions << viewMenu->addAction(tr("Select Browsing Tree"));

    editMenu = window->menuBar()->addMenu(tr("Edit"));
    connect(editMenu->addAction(tr("Preferences")), &QAction::triggered, this, &MainMenus::editPreferences);
    QAction* tagGroups = editMenu->addAction(tr("Tag Groups"));
    connect(tagGroups, &QAction::triggered, this, &MainMenus::editTagGroups);
    // The Edit menu stays usable for Preferences in a read-only database, so Tag Groups is greyed
    // on its own.
    modifyingActions << tagGroups;
    treeDialogActions << editMenu->addAction(tr("Browsing Tree List"));

    helpMenu = window->menuBar()->addMenu(tr("Help"));
    connect(helpMenu->addAction(tr("Quick Start Guide")), &QAction::triggered, this, &MainMenus::showQuickStart);
    connect(helpMenu->addAction(tr("Manual")), &QAction::triggered, this, &MainMenus::showManual);
    connect(helpMenu->addAction(tr("License")), &QAction::triggered, this, &MainMenus::showLicense);
    connect(helpMenu->addAction(tr("Nameplate")), &QAction::triggered, this, &MainMenus::showNameplate);

    // Comes last because it sets nodeMenu, which createNodeMenu() has just made.
    evaluateNodeMenuVisibility();
}

void MainMenus::createDatabaseMenu()
{
    databaseMenu = window->menuBar()->addMenu(tr("&Database"));
    databaseMenu->addAction(connectAction);
    databaseMenu->addAction(disconnectAction);
    databaseMenu->addAction(openAction);
    databaseMenu->addAction(newDatabaseAction);
    recentSeparator = databaseMenu->addSeparator();
    // Hidden until showRecentDatabases() finds an entry, so that an empty list does not leave two
    // separators in a row.
    recentSeparator->setVisible(false);
    for (QAction* recent : recentActions)
        databaseMenu->addAction(recent);
    databaseMenu->addSeparator();
    importMenu = databaseMenu->addMenu(QIcon(QStringLiteral(":icons/import.png")), tr("Import"));
    connect(importMenu->addAction(tr("Database")), &QAction::triggered, window->fileCommands(), &FileCommands::importDatabase);
    connect(importMenu->addAction(tr("Shell")), &QAction::triggered, window->fileCommands(), &FileCommands::importShell);
    // Import and Export stay off until enableActionsForState() learns of an open database.
    importMenu->setEnabled(false);
    modifyingMenus << importMenu;
    exportMenu = databaseMenu->addMenu(QIcon(QStringLiteral(":icons/export.png")), tr("Export"));
    exportDatabaseAction = exportMenu->addAction(tr("Database"));
    exportShellAction = exportMenu->addAction(tr("Shell"));
    exportCsvAction = exportMenu->addAction(tr("CSV File"));
    modifyingMenus << exportMenu;
    exportMenu->setEnabled(false);
    databaseMenu->addAction(exitAction);

    // The recent list: the database open now first, five entries at most.
    connect(flows, &DatabaseFlows::recentDatabasesChanged, this, &MainMenus::showRecentDatabases);
    // Loaded after the connection is made, so a change announced during the load already reaches
    // showRecentDatabases().
    flows->loadRecentDatabases();
}

void MainMenus::showRecentDatabases()
{
    const QQueue<DBSpecifierLackingPassword>& recentDatabases = flows->recentDatabaseList();
    // A local database is named by its file name; where two entries share one, by its folder
    // too. The tip always names the whole path (or the server database).
    QHash<QString, int> names;
    // Names are counted before any entry is written, because the first of two equal names needs
    // its folder as well. With docs.db in two folders the count is 2 and both entries show their
    // folder; a name counted once stands alone.
    for (const DBSpecifierLackingPassword& entry : recentDatabases)
        if (entry.type == DBSpecifier::LocalFile)
            ++names[QFileInfo(entry.path()).fileName()];
    // The loop runs over the actions, not the entries, so the places beyond the end of the list
    // are hidden again after it has become shorter.
    for (int i = 0; i < recentActions.size(); ++i) {
        QAction* action = recentActions.at(i);
        if (i < recentDatabases.size()) {
            const DBSpecifierLackingPassword& entry = recentDatabases.at(i);
            const bool local = entry.type == DBSpecifier::LocalFile;
            const QFileInfo file(entry.path());
            QString name = local ? file.fileName() : entry.toString();
            // Giving both arguments to one arg() call replaces them in a single pass, so a "%2"
            // within the file name is left as it is.
            if (local && names.value(name) > 1)
                name = tr("%1 (in %2)").arg(name, QDir::toNativeSeparators(file.path()));
            const QString whole = local ? QDir::toNativeSeparators(entry.path()) : entry.toString();
            // An "&" of a name is shown, not taken for the entry's accelerator.
            action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(QString(name).replace(QLatin1Char('&'),
                                                                                         QStringLiteral("&&"))));
            // The entry's number goes in first and the name last, so a "%1" in a name is not taken
            // for a placeholder. For the first entry R&D.db the text becomes "&1 R&&D.db": the
            // digit is the accelerator and the name shows a single "&".
            action->setToolTip(whole);
            action->setStatusTip(whole);
            // The menu action gets its own copy of the entry in a variant, which the handler made
            // in createActions() reads back.
            action->setData(QVariant::fromValue(entry));
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
    // Tested because the slot can do its work on the actions before the separator has been
    // created.
    if (recentSeparator)
        recentSeparator->setVisible(!recentDatabases.isEmpty());
}

void MainMenus::createFileMenu()
{
    ListView* listView = window->fileListView();
    IconView* iconView = window->thumbnailView();
    fileMenu = window->menuBar()->addMenu(tr("File"));
    // The menu holds reading commands too (Extract Files): in a read-only database each
    // writing command is greyed on its own, not the whole menu.
    fileMenu->addAction(addFilesAction);
    fileMenu->addAction(locateMissingFilesAction);
    fileMenu->addAction(transferToInternalAction);
    fileMenu->addAction(extractFilesAction);
    fileMenu->addAction(removeFromNodeAction);
    fileMenu->addAction(deleteFilesAction);
    QMenu* fileTags = fileMenu->addMenu(tr("Tags"));
    QAction* fileTagsAction = fileTags->addAction(QIcon(QStringLiteral(":icons/tag.png")), tr("File Tags"));
    QAction* treeTagsAction = fileTags->addAction(tr("Browsing Tree Tags"));
    connect(fileTagsAction, &QAction::triggered, listView, &ListView::alterTagsOfSelectedFiles);
    connect(treeTagsAction, &QAction::triggered, window->fileCommands(), &FileCommands::showTags);
    connect(listView, &ListView::openFileTagTree, window->fileCommands(), &FileCommands::showTags);
    connect(iconView, &IconView::openFileTagTree, window->fileCommands(), &FileCommands::showTags);
    fileMenu->addAction(linkTagsToFilesAction);
    // These need a selected file. Locate Missing Files, Transfer to Internal and Link Tags to
    // Files are left out because each follows a condition of its own.
    fileSelectionActions << extractFilesAction << removeFromNodeAction << deleteFilesAction << fileTagsAction
                         << treeTagsAction;
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainMenus::evaluateFileMenuItems);
    // The selection of the list also drives the thumbnail view, which works out the state and
    // returns it through fileActionsToBeShown() to setFileActionsEnabled(). The same path is taken
    // when file data changes, since that can alter the answer while the selection stays the same.
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, iconView,
            &IconView::evaluateFileMenuActions);
    connect(window->contentsModel(), &QAbstractItemModel::dataChanged, iconView, &IconView::evaluateFileMenuActions);
    // Records of many rows arrive announced as a change of layout, not of the rows' data.
    connect(window->contentsModel(), &ContentsModel::rowsArrived, iconView, &IconView::evaluateFileMenuActions);
    connect(iconView, &IconView::fileActionsToBeShown, this, &MainMenus::setFileActionsEnabled);
    // New rows drop the selection without a signal of the selection model; the commands follow.
    connect(listView->model(), &QAbstractItemModel::modelReset, this, [this, iconView] {
        // The empty selection only satisfies the slot's signature; the slot ignores it and asks
        // the selection model.
        evaluateFileMenuItems(QItemSelection());
        evaluateLinkTagsToFiles();
        iconView->evaluateFileMenuActions();
    });
    // Many rows leave in one change of layout, which drops their selection without a signal
    // of the selection model either.
    connect(listView->model(), &QAbstractItemModel::layoutChanged, this, [this, iconView] {
        evaluateFileMenuItems(QItemSelection());
        iconView->evaluateFileMenuActions();
    });
    for (QAction* action : fileSelectionActions)
        action->setEnabled(false);
    // Kept out of the loop above because it needs selected tags as well as files;
    // evaluateLinkTagsToFiles() decides.
    linkTagsToFilesAction->setEnabled(false);
}

void MainMenus::createNodeMenu()
{
    TBtreeView* tbView = window->browsingTreeView();
    nodeMenu = window->menuBar()->addMenu(tr("Node"));
    deleteNodeAction = nodeMenu->addAction(QIcon(QStringLiteral(":icons/minus.png")), tr("Delete"));
    relationshipsAction = nodeMenu->addAction(tr("Tag Relationships Enabled"));
    // Being checkable, both options flip their own mark on a click and pass the new value with
    // triggered().
    relationshipsAction->setCheckable(true);
    invertedAction = nodeMenu->addAction(tr("Tag Node Inverted"));
    invertedAction->setCheckable(true);
    autoLinkAction = nodeMenu->addAction(tr("Auto Link To Folder"));
    connect(autoLinkAction, &QAction::triggered, tbView, &TBtreeView::addAutoLink);
    // Placed in the submenu of a linked node only, as the menu is about to show.
    viewPathAction = new QAction(tr("View Path"), this);
    connect(viewPathAction, &QAction::triggered, tbView, &TBtreeView::viewAutoLinkPath);
    removeLinkAction = new QAction(tr("Remove"), this);
    connect(removeLinkAction, &QAction::triggered, tbView, &TBtreeView::removeAutoLinkFromCurrentNode);
    connect(deleteNodeAction, &QAction::triggered, tbView, &TBtreeView::deleteSelected);
    // triggered, not toggled: the marks set from the node must not write anything.
    connect(relationshipsAction, &QAction::triggered, tbView, &TBtreeView::setTagRelationships);
    connect(invertedAction, &QAction::triggered, tbView, &TBtreeView::setInverted);
    connect(nodeMenu, &QMenu::aboutToShow, this, &MainMenus::slotNodeMenuAboutToShow);
    // One signal serves two slots: evaluateNodeMenu() takes its bool as "a tag node is open",
    // while evaluateNodeOptions() drops it and reads the current index.
    connect(tbView, &TBtreeView::tbNodeSelected, this, &MainMenus::evaluateNodeMenu);
    connect(tbView, &TBtreeView::tbNodeSelected, this, &MainMenus::evaluateNodeOptions);
    // When the open node goes (deleted here, or after another program's change), so does the menu.
    connect(TBtreeModel::instance, &QAbstractItemModel::rowsRemoved, this, &MainMenus::evaluateNodeMenuVisibility);
    // TBtreeModel::instance must exist by the time build() runs. A reset emits no rowsRemoved(),
    // so it needs a connection of its own.
    connect(TBtreeModel::instance, &QAbstractItemModel::modelReset, this, &MainMenus::evaluateNodeMenuVisibility);
    nodeMenu->setEnabled(false);
}

// Brings the check marks up to date and swaps the plain auto link command for a submenu, according
// to the links the open node has at this moment.
void MainMenus::slotNodeMenuAboutToShow()
{
    // With no tag node open there are no links to ask for, so the menu is left as it was.
    const TBnode* node = TBtreeModel::currentTBnode();
    if (!node)
        return;
    // The marks may have changed since the node was opened (its context menu sets them too).
    evaluateNodeOptions();
    if (node->autoLinks().isEmpty()) {
        qCDebug(lcApp) << "\nEMPTY____\n";
        // Deleting the submenu also takes its entry out of the Node menu. The two actions are
        // children of this object, not of the submenu, and so remain for the next linked node.
        if (autoLinkMenu) {
            autoLinkMenu->removeAction(viewPathAction);
            autoLinkMenu->removeAction(removeLinkAction);
            delete autoLinkMenu;
        }
        autoLinkAction->setVisible(true);
    } else {
        qCDebug(lcApp) << "\nNOT EMPTY_____\n";
        autoLinkAction->setVisible(false);
        // A submenu left from an earlier linked node is used again, so opening the menu twice does
        // not add a second one.
        if (!autoLinkMenu) {
            autoLinkMenu = nodeMenu->addMenu(tr("Auto Link to Folder"));
            autoLinkMenu->addAction(viewPathAction);
            autoLinkMenu->addAction(removeLinkAction);
        }
    }
}

void MainMenus::evaluateNodeOptions()
{
    // The check marks follow the open node; setting them writes nothing, since the actions
    // act on triggered() only.
    TBtreeView* tbView = window->browsingTreeView();
    const QModelIndex open = TBtreeModel::currentIndex;
    const bool tagNode = TBtreeModel::tbNodeAt(open) != nullptr;
    // The view is asked only for a tag node; for any other index both marks are cleared.
    relationshipsAction->setChecked(tagNode && tbView->tagRelationshipsEnabled(open));
    invertedAction->setChecked(tagNode && tbView->isInverted(open));
}

void MainMenus::slotTagsANDOpenPressed()
{
    // true asks for the files having all the selected tags; the slot below passes false for those
    // having at least one.
    window->tagView()->tagsOpened(true);
}

void MainMenus::slotTagsOROpenPressed()
{
    window->tagView()->tagsOpened(false);
}

void MainMenus::evaluateNodeMenuVisibility()
{
    // On only for an open tag node of a writable database.
    evaluateNodeMenu(TBtreeModel::currentTBnode() != nullptr);
}

// The caller supplies whether a tag node is open, and the database side is checked here. Both must
// hold, so a node opened in a read-only database leaves the menu grey.
void MainMenus::evaluateNodeMenu(bool tagNodeOpen)
{
    // The null check comes before isOpen() and readOnly, which would otherwise be read through a
    // null pointer while no database exists.
    const bool writable = flows->connectionState() == Database::OPEN && sharedDatabase && sharedDatabase->isOpen()
                          && !sharedDatabase->readOnly;
    nodeMenu->setEnabled(tagNodeOpen && writable);
}

// Sets every command that depends on the database after a connection change. For a read-only
// server database, open and server are true and writable is false: File, Edit and the search stay
// usable and the browsing tree commands appear, while New Tag, Import and Export are off.
void MainMenus::enableActionsForState(Database::ConnectionState forState)
{
    qCDebug(lcApp) << "Database::ConnectionState " << forState;
    const bool open = forState == Database::OPEN && sharedDatabase && sharedDatabase->isOpen();
    // readOnly is read only if open is true, which includes the null check. The same holds for
    // server below.
    const bool writable = open && !sharedDatabase->readOnly;
    const bool server = open && sharedDatabase->isServer();
    for (QAction* action : modifyingActions)
        action->setEnabled(writable);
    // This loop also enables Import and Export on a writable server database. The lines after it
    // take that back, so they must stay after the loop.
    for (QMenu* menu : modifyingMenus)
        menu->setEnabled(writable);
    // Imports and exports work on local databases only.
    importMenu->setEnabled(writable && !server);
    exportMenu->setEnabled(writable && !server);
    // Several browsing trees are kept on a server database only.
    for (QAction* action : qAsConst(treeDialogActions))
        action->setVisible(server);
    editMenu->setEnabled(open);
    fileMenu->setEnabled(open);
    // The last report of missing files is remembered, so the command can return when a writable
    // database is opened without another report.
    locateMissingFilesAction->setEnabled(missingFilesKnown && writable);
    fileSearchAction->setEnabled(open);
    searchLine->setEnabled(open);
    tagFilterLine->setEnabled(open);
    disconnectAction->setEnabled(open);
    databaseInfoAction->setEnabled(open);
    newTagAction->setEnabled(writable);
    // Nothing can be edited in a read-only database.
    if (open && !writable)
        editModeAction->setChecked(false);
    // The mark was cleared through toggled(), so the tag list leaves edit mode as well. With no
    // database open the mark is only greyed and keeps its state.
    editModeAction->setEnabled(writable);
    // These are only switched off here. Once a database is open, the node signals and
    // multipleTagsSelected() turn them on, as an open database alone is not enough.
    if (!open) {
        nodeMenu->setEnabled(false);
        tagsAndAction->setEnabled(false);
        tagsOrAction->setEnabled(false);
    }
    // The commands that depend on a selection are in neither list above, so they are evaluated
    // again for the new database state.
    evaluateFileMenuItems(QItemSelection());
    evaluateTagMenuItems(QItemSelection());
}

// The argument is ignored, because selectionChanged() passes only what was newly selected:
// removing one of three files gives an empty argument although two are still selected.
void MainMenus::evaluateFileMenuItems(const QItemSelection&)
{
    QItemSelectionModel* selection = window->fileListView()->selectionModel();
    const bool any = flows->connectionState() == Database::OPEN && sharedDatabase && sharedDatabase->isOpen()
                     && selection && selection->hasSelection();
    // Extraction reads the database; the other file commands change it.
    const bool writable = any && !sharedDatabase->readOnly;
    // With one file selected in a read-only database any is true and writable false: Extract Files
    // is on and the others are off.
    for (QAction* action : fileSelectionActions)
        action->setEnabled(action == extractFilesAction ? any : writable);
    // Files are taken out of a node only while the files of a tag node are shown.
    if (!(TBtreeModel::currentNodeShown && TBtreeModel::currentTBnode()))
        removeFromNodeAction->setEnabled(false);
}

void MainMenus::setFileActionsEnabled(int bits)
{
    // Only the lowest bit is read: 1 and 3 enable the transfer, 0 and 2 disable it.
    transferToInternalAction->setEnabled((bits & 1) != 0);
}

void MainMenus::evaluateTagMenuItems(const QItemSelection&)
{
    QItemSelectionModel* selection = window->tagView()->selectionModel();
    // A missing selection model counts as nothing selected.
    const bool any = selection && selection->hasSelection();
    const bool writable = flows->connectionState() == Database::OPEN && sharedDatabase && !sharedDatabase->readOnly;
    for (QAction* action : tagSelectionActions)
        action->setEnabled(any && writable);
}

void MainMenus::showLocateFiles(bool any)
{
    // Stored even if the action cannot be enabled now, because enableActionsForState() reads it at
    // the next connection change.
    missingFilesKnown = any;
    // Locating stores the files' new paths: not in a read-only database.
    const bool writable = flows->connectionState() == Database::OPEN && sharedDatabase && !sharedDatabase->readOnly;
    // The action does not exist until build() has run; a report before that is just remembered.
    if (locateMissingFilesAction)
        locateMissingFilesAction->setEnabled(any && writable);
}

void MainMenus::evaluateLinkTagsToFiles()
{
    // The list and the thumbnail view share one selection.
    QItemSelectionModel* tags = window->tagView()->selectionModel();
    QItemSelectionModel* files = window->fileListView()->selectionModel();
    const bool writable = flows->connectionState() == Database::OPEN && sharedDatabase && !sharedDatabase->readOnly;
    // One selected tag and one selected file are enough; losing either selection greys the command
    // again.
    linkTagsToFilesAction->setEnabled(writable && tags && tags->hasSelection() && files && files->hasSelection());
}

// ---- exports

void MainMenus::joinExports()
{
    ListView* listView = window->fileListView();
    TagView* tagList = window->tagView();
    TBtreeView* tbView = window->browsingTreeView();
    connect(exportDatabaseAction, &QAction::triggered, this, &MainMenus::exportSomething);
    connect(exportShellAction, &QAction::triggered, this, &MainMenus::exportShell);
    connect(exportCsvAction, &QAction::triggered, this, &MainMenus::exportCSV);
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainMenus::evaluateExportViability);
    connect(listView, &QAbstractItemView::entered, this, &MainMenus::evaluateExportViability);
    connect(tagList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainMenus::evaluateExportViability);
    connect(tbView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainMenus::evaluateExportViability);
    // A click on the node that is already selected changes no selection, yet it can make the tree
    // the view last used, which decides what is exported.
    connect(tbView, &QAbstractItemView::clicked, this, &MainMenus::evaluateExportViability);
    // "Link Tags to Files" follows both selections, whichever view has the focus.
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainMenus::evaluateLinkTagsToFiles);
    connect(tagList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainMenus::evaluateLinkTagsToFiles);
}

void MainMenus::exportSomething()
{
    qCDebug(lcApp) << "MainMenus::exportSomething()";
    // The view last used decides, not the widget with the focus now, since choosing from a menu
    // can move the focus. Anything other than the tree or the tag list, null included, falls
    // through to the selected files.
    QAbstractItemView* focused = window->interactionState()->lastFocusedView();
    if (focused == window->browsingTreeView())
        window->browsingTreeView()->exportSelectedNode(FileExportRequest::FullDatabase);
    else if (focused == window->tagView())
        window->tagView()->exportDatabase(false);
    else
        window->thumbnailView()->exportSelected();
}

void MainMenus::exportShell()
{
    // The tag list has no shell export of its own, so only the tree is told apart here.
    // evaluateExportViability() greys Shell while tags selected in the tag list are the source.
    if (window->interactionState()->lastFocusedView() == window->browsingTreeView())
        window->browsingTreeView()->exportShell();
    else
        window->thumbnailView()->exportShellDB();
}

void MainMenus::exportCSV()
{
    QAbstractItemView* focused = window->interactionState()->lastFocusedView();
    if (focused == window->browsingTreeView())
        window->browsingTreeView()->exportCSV();
    else if (focused == window->tagView())
        window->tagView()->exportCSV();
    else
        window->thumbnailView()->exportCSV();
}

void MainMenus::evaluateExportViability()
{
    QAbstractItemView* focused = window->interactionState()->lastFocusedView();
    // Before any view has been used there is no source to judge, so the menu keeps the state set
    // earlier.
    if (!focused) {
        qCDebug(lcApp) << "No views focussed yet.";
        return;
    }
    TagView* tagList = window->tagView();
    QItemSelectionModel* files = window->fileListView()->selectionModel();
    // On a server database local is false, so none of the cases below can enable the menu.
    const bool local = sharedDatabase && sharedDatabase->isOpen() && sharedDatabase->isLocal();
    // Each run starts with the menu off and its three entries on. The cases below may then switch
    // the menu on and take entries away, so nothing is left over from the view used before.
    exportMenu->setEnabled(false);
    for (QAction* action : {exportDatabaseAction, exportShellAction, exportCsvAction})
        action->setEnabled(true);
    if (focused == window->browsingTreeView()) {
        const QModelIndex open = TBtreeModel::currentIndex;
        if (TBtreeModel::isExportableNode(open)) {
            exportMenu->setEnabled(local);
            // An exportable node that is not a tag node can still give a shell or a CSV file, but
            // not a database.
            if (!TBtreeModel::tbNodeAt(open))
                exportDatabaseAction->setEnabled(false);
        }
    }
    if (focused == tagList && tagList->selectionModel() && tagList->selectionModel()->hasSelection()) {
        exportMenu->setEnabled(local);
        // Selected tags leave Database as the one entry that can be chosen.
        exportShellAction->setEnabled(false);
        exportCsvAction->setEnabled(false);
    }
    // Selected files enable the menu whichever view was used last; entries greyed above stay grey.
    if (files && files->hasSelection())
        exportMenu->setEnabled(local);
}

// ---- the Edit menu

void MainMenus::editTagGroups()
{
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return;
    // The order of the tabs is stored before the form opens, because loadTabs() builds the tabs
    // again afterwards and would lose an order that was not saved.
    window->tagGroupBar()->saveTabOrder();
    TagGroupForm form(window, sharedDatabase);
    form.exec();
    // The result of exec() is not looked at, so the tabs are read again however the form was
    // closed.
    window->tagGroupBar()->loadTabs();
}

void MainMenus::editPreferences()
{
    // The dialog lives on the stack and exec() returns only when it is closed. Its signals are
    // handled while it is still open, and the connections end with it.
    PreferencesDialog dialog(nullptr);
    connect(&dialog, &PreferencesDialog::nodesSortTypeChanged, this, &MainMenus::updateSorting);
    connect(&dialog, &PreferencesDialog::autoLinkContinuously, TBtreeModel::instance,
            &TBtreeModel::autoLinkingTimeChanged);
    dialog.exec();
}

void MainMenus::updateSorting(SettingsKeys::NodeSortingType type)
{
    // The sorter, the view and the model must agree on the order before the reload, which builds
    // the rows with the new setting. For Manual both setManualOrder() calls receive true, for
    // other types false.
    NodeSorterManager::setSortingType(type);
    window->browsingTreeView()->setManualOrder(type == SettingsKeys::Manual);
    TBtreeModel::instance->setManualOrder(type == SettingsKeys::Manual);
    // Without an open database there is nothing to read; the sorting type is set all the same and
    // applies to the next load.
    if (flows->connectionState() == Database::OPEN)
        TBtreeModel::instance->reload();
}

// ---- the Help menu and "Database Info"

void MainMenus::showQuickStart()
{
    // No pointer is kept and an open window is not looked for, so choosing the command twice gives
    // two windows. The manual and the licence work the same way.
    qCDebug(lcApp) << "Showing quick start guide";
    (new HelpWindow(HelpWindow::QuickStartGuide))->show();
}

void MainMenus::showManual()
{
    qCDebug(lcApp) << "Showing manual...";
    (new HelpWindow(HelpWindow::Manual))->show();
}

void MainMenus::showLicense()
{
    (new HelpWindow(HelpWindow::License))->show();
}

void MainMenus::showNameplate()
{
    QMessageBox box(window);
    box.setWindowTitle(tr("Nameplate"));
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    // The text has heading and line break tags, so the format is set explicitly instead of leaving
    // Qt to detect it.
    box.setTextFormat(Qt::RichText);
    box.setText(tr("<h4>Tovik</h4>Version %1<br>"
                   "Tag-based file management for documents and pictures.<br>"
                   "Made by Quellmar Software.")
                    .arg(programVersion));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void MainMenus::showDatabaseVersion()
{
    Prompter::instance()->information(tr("Database Info"), flows->databaseVersionText(), window);
}

void MainMenus::sendFeedback()
{
    auto* dialog = new FeedbackDialog;
    // show() returns at once and no pointer is kept, so the dialog has to delete itself when
    // closed. It has no parent that would do so, and the main window stays usable meanwhile.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}
