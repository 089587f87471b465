#include "app/mainwindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlQuery>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QMetaObject>
#include <QProgressBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QThread>
#include <QPointer>
#include <QTimer>
#include <QTimerEvent>
#include <QToolBar>
#include <QTreeView>
#include <limits>

#include "adding/duplicateprompt.h"
#include "platform/applog.h"
#include "app/backgroundthreads.h"
#include "app/popupmessager.h"
#include "app/databaseconnectdialog.h"
#include "app/feedbackdialog.h"
#include "app/preferencesdialog.h"
#include "platform/prompter.h"
#include "app/smalllineedit.h"
#include "app/startup.h"
#include "browsing/addtarget.h"
#include "browsing/browsingseams.h"
#include "app/updatehandler.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/browsingtreedialog.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbnode.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "browsing/trmodel.h"
#include "browsing/trview.h"
#include "database/databasemodificationmanager.h"
#include "database/queryerrorevent.h"
#include "database/settingscache.h"
#include "database/versionladder.h"
#include "database/versions.h"
#include "app/externalfilemodel.h"
#include "app/externalfileview.h"
#include "app/helpwindow.h"
#include "fileops/filelocationdialog.h"
#include "fileops/filemodificationchecker.h"
#include "fileops/filemodificationdialog.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "files/missingfiles.h"
#include "files/contentsmodel.h"
#include "files/file.h"
#include "files/iconview.h"
#include "files/interactionstate.h"
#include "files/listview.h"
#include "files/metadatabox.h"
#include "files/sorter.h"
#include "importexport/databasecontentsselector.h"
#include "importexport/sqliteimporter.h"
#include "tags/tag.h"
#include "tags/tagdragdrop.h"
#include "tags/taggroupbar.h"
#include "tags/taggroupform.h"
#include "tags/tagmodel.h"
#include "tags/tagremovaldialog.h"
#include "tags/tagview.h"
#include "tags/fileviewlinks.h"
#include "tags/titlewidget.h"
#include "importexport/exportstarter.h"

MainWindow* MainWindow::instance = nullptr;

MainWindow::FileChooser MainWindow::chooseFile = [](QWidget* parent, const QString& caption, const QString& folder,
                                                    const QString& filter, bool forSaving) {
    return forSaving ? QFileDialog::getSaveFileName(parent, caption, folder, filter)
                     : QFileDialog::getOpenFileName(parent, caption, folder, filter);
};

MainWindow::DetailsPrompt MainWindow::promptForDetails = [](const DBDetails& initial) {
    return DatabaseConnectDialog::promptForDBDetails(initial);
};

MainWindow::FolderChooser MainWindow::chooseFolder = [](QWidget* parent, const QString& caption,
                                                        const QString& folder) {
    return QFileDialog::getExistingDirectory(parent, caption, folder);
};

MainWindow::FilesChooser MainWindow::chooseFiles = [](QWidget* parent, const QString& caption,
                                                      const QString& folder) {
    return QFileDialog::getOpenFileNames(parent, caption, folder);
};

static QString homeFolder()
{
    return QDir::homePath();
}

QString MainWindow::titleFor(const Database* database)
{
    if (!database || !database->isOpen())
        return tr("Tovik - ");
    return tr("Tovik - ") + database->getDBSpecifier().toString();
}

MainWindow::MainWindow() : QMainWindow(nullptr)
{
    worker = new FileAddWorker(nullptr);
    interaction = new InteractionState(this);
    // The one progress dialog of long operations: made first, the operation thread joins it.
    fileProgress = new FileOperationProgress(this);
    fileProgress->hide();
    miscThread = new MiscOperationThread(this);
    BackgroundThreads::setOperationThread(miscThread, [thread = miscThread] { thread->stop(); });
    connect(miscThread, &MiscOperationThread::updatedFiles, this, &MainWindow::notifyOfUpdatedFiles);
    connect(miscThread, &MiscOperationThread::databaseCreationWarning, this, &MainWindow::databaseCreationWarning);

    qCDebug(lcApp) << "MainWindow constructor.";
    BrowsingTreeAdministrator::instance()->setFileAddWorker(worker);
    if (!instance)
        instance = this;
    if (sharedDatabase)
        connect(sharedDatabase, &Database::stateChanged, this, &MainWindow::changeState);

    workerThread = new QThread();
    workerThread->setObjectName(QStringLiteral("fileAddWorker"));
    qCDebug(lcApp) << "State of fileAddWorker is " << worker->getState();
    worker->moveToThread(workerThread);
    workerThread->start(QThread::InheritPriority);

    // The worker and the progress dialog.
    connect(worker, &FileAddWorker::operationStarting, this, &MainWindow::showOperationStarted);
    connect(worker, &FileAddWorker::finishedEntireOperation, fileProgress, &QDialog::hide);
    connect(worker, &FileAddWorker::progress, fileProgress, &FileOperationProgress::progress);
    connect(worker, &FileAddWorker::prepareProgressBar, fileProgress, &FileOperationProgress::setMaximumToPercent);
    connect(worker, &FileAddWorker::doingSomething, fileProgress, &FileOperationProgress::doingSomething);
    connect(fileProgress, &FileOperationProgress::canceled, worker, qOverload<>(&FileAddWorker::sendStop),
            Qt::DirectConnection);
    connect(worker, &FileAddWorker::duplicatesReady, this, &MainWindow::promptAboutDuplicates, Qt::QueuedConnection);

    statusBar();

    viewModeGroup = new QActionGroup(this);
    viewModeGroup->setExclusive(true);
    thumbnailsAction = new QAction(QIcon(QStringLiteral(":icons/iconView.png")), tr("Thumbnails"), this);
    thumbnailsAction->setCheckable(true);
    listAction = new QAction(QIcon(QStringLiteral(":icons/listView.png")), tr("List"), this);
    listAction->setCheckable(true);
    viewModeGroup->addAction(thumbnailsAction);
    viewModeGroup->addAction(listAction);
    connect(viewModeGroup, &QActionGroup::triggered, this, &MainWindow::changeViewMode);

    const bool linkToFiles = QSettings().value(QStringLiteral("MainWindow/linkToFiles"), true).toBool();
    extAction = new QAction(tr("Ext"), this);
    extAction->setToolTip(tr("Link to files (keep external)"));
    extAction->setCheckable(true);
    extAction->setChecked(linkToFiles);
    intAction = new QAction(tr("Int"), this);
    intAction->setToolTip(tr("Copy files into database (make internal)"));
    intAction->setCheckable(true);
    intAction->setChecked(!linkToFiles);
    connect(extAction, &QAction::toggled, this, &MainWindow::linkToFilesToggled);
    connect(intAction, &QAction::toggled, this, [this](bool on) { linkToFilesToggled(!on); });

    QTimer::singleShot(0, this, &MainWindow::delayedSetup);
    qApp->installEventFilter(this);

    popups = new PopupMessager(this);
    connect(DatabaseModificationManager::instance(), &DatabaseModificationManager::showWarning, popups,
            &PopupMessager::showTempWarning);
    connect(BrowsingTreeAdministrator::instance(), &BrowsingTreeAdministrator::browsingTreeDuplicated, popups,
            &PopupMessager::showBrowsingTreeDuplicated);
    connect(BrowsingTreeAdministrator::instance(), &BrowsingTreeAdministrator::browsingTreeNameChanged, this,
            &MainWindow::updateBrowsingTreeTitle);

    probeTimerId = startTimer(1000, Qt::CoarseTimer);
    installSwitchHooks();
}

MainWindow::~MainWindow()
{
    qCDebug(lcApp) << "MainWindow::~MainWindow";
    NodeSorterManager::destroyInstance();
    SettingsCache::destroy();
    {
        QSettings settings;
        settings.setValue(QStringLiteral("MainWindow/automatic"), saveState(-1));
        settings.setValue(QStringLiteral("VersionNumber"), -1);
        settings.setValue(QStringLiteral("MainWindow/geometry"), saveGeometry());
        settings.setValue(QStringLiteral("MainWindow/showIconView"), showIconView);
        settings.setValue(Startup::recentDatabasesKey, QVariant::fromValue(recentDatabases));
        // The window is hidden by now when it was closed: its docks count as they were then.
        if (externalFileDockShownAtClose >= 0)
            settings.setValue(QStringLiteral("MainWindow/externalFileDockShown"), externalFileDockShownAtClose == 1);
        else if (externalFileDock)
            settings.setValue(QStringLiteral("MainWindow/externalFileDockShown"), externalFileDock->isVisible());
        if (fileSearchAction)
            settings.setValue(QStringLiteral("MainWindow/fileSearchLineVisibility"), fileSearchAction->isChecked());
        settings.setValue(QStringLiteral("MainWindow/linkToFiles"), extAction->isChecked());
    }
    saveBrowsingState();

    // A running add keeps what it did so far and ends at its next check.
    worker->sendStop();
    workerThread->quit();
    workerThread->wait();
    delete workerThread;
    delete worker;
    BackgroundThreads::setOperationThread(nullptr, {});
    miscThread->stop();
    miscThread->wait();
    killTimer(probeTimerId);
    Database::switchHooks() = Database::SwitchHooks();
    FileViewLinks::uninstall();
    // The children go after this point; none of them may reach the half-destroyed window.
    if (contents)
        disconnect(contents, nullptr, this, nullptr);
    if (instance == this)
        instance = nullptr;
    if (sharedDatabase)
        disconnect(sharedDatabase, nullptr, this, nullptr);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (externalFileDock)
        externalFileDockShownAtClose = externalFileDock->isVisible() ? 1 : 0;
    // A reading window left open would keep the program, and its database, running.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* help = dynamic_cast<HelpWindow*>(widget)) {
            help->close();
            delete help; // now, so that it stores its geometry before the program ends
        }
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::installSwitchHooks()
{
    Database::switchHooks().beforeSwitch = [this] {
        // The tab order belongs to the database being left: kept while it is still open.
        if (groupBar && sharedDatabase && sharedDatabase->isOpen())
            groupBar->saveTabOrder();
        // Nothing may read the old database while every connection moves.
        BackgroundThreads::stopAll();
        if (tbView)
            tbView->stopFolderChecks();
        if (sharedFileModificationChecker)
            sharedFileModificationChecker->stopChecking();
    };
    Database::switchHooks().afterSwitch = [this] {
        setWindowTitle(titleFor(sharedDatabase));
        if (groupBar)
            groupBar->loadTabs();
        TBtreeModel::refreshCurrentNode();
    };
}

void MainWindow::initialise()
{
    createViews();
    createDocks();
    restoreHeaderStates();

    title = new TitleWidget(this);
    connect(tbView, &TBtreeView::currentTagRequirements, title, qOverload<listPair>(&TitleWidget::setRequirements));
    connect(tbView, &TBtreeView::currentNodeDescription, title, qOverload<QString>(&TitleWidget::setRequirements));
    connect(tagList, &TagView::currentTagRequirements, title,
            qOverload<listPair, listPair>(&TitleWidget::setRequirements));
    connect(title, &TitleWidget::tagRequirementsChanged, tags, &TagModel::updateDTags);
    connect(title, &TitleWidget::showContents, contents, &ContentsModel::showTagContents);
    // Files dropped on the views get the tags of the title bar.
    FileViewLinks::install(title);

    QWidget* central = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(central);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(title);
    layout->addWidget(viewStack);
    setCentralWidget(central);

    createActions();
    createToolBars();
    createMenus();
    joinExports();

    connect(DatabaseModificationManager::instance(), &DatabaseModificationManager::updateData, this,
            &MainWindow::updateLocalData);
    // R1 to R11: every model follows the database state.
    connect(this, &MainWindow::refreshAll, tags, &TagModel::populateTags);
    connect(this, &MainWindow::refreshAll, TBtreeModel::instance, &TBtreeModel::reload);
    connect(this, &MainWindow::refreshAll, contents, qOverload<bool>(&ContentsModel::reload));
    // The file shown may be gone after another user's change.
    connect(this, &MainWindow::refreshAll, metaBox, &MetaDataBox::clear);
    connect(this, &MainWindow::refreshAll, tbView, &TBtreeView::slotExpandAllFiles);
    connect(this, &MainWindow::refreshAll, this, &MainWindow::reloadRelationships);
    connect(this, &MainWindow::clearAllViews, trModel, &TRmodel::clear);
    connect(this, &MainWindow::clearAllViews, tags, &TagModel::clear);
    connect(this, &MainWindow::clearAllViews, TBtreeModel::instance, &TBtreeModel::clear);
    connect(this, &MainWindow::clearAllViews, contents, &ContentsModel::clear);
    connect(this, &MainWindow::clearAllViews, metaBox, &MetaDataBox::clear);

    QSettings settings;
    restoreState(settings.value(QStringLiteral("MainWindow/automatic")).toByteArray(),
                 settings.value(QStringLiteral("VersionNumber"), 0).toInt());
    if (!restoreGeometry(settings.value(QStringLiteral("MainWindow/geometry")).toByteArray()))
        resize(1200, 760); // first start: room for the docks and a few thumbnails
    insertToolBar(tagToolsBar, tagFilterBar);

    setWindowTitle(titleFor(sharedDatabase));
    restoreBrowsingState();
    if (!sharedDatabase || !sharedDatabase->isOpen())
        changeState(Database::CLOSED);
}

void MainWindow::createViews()
{
    tags = new TagModel(this, sharedDatabase);
    tagProxy = new QSortFilterProxyModel(this);
    tagProxy->setSourceModel(tags);
    tagProxy->setSortCaseSensitivity(Qt::CaseInsensitive);

    tbView = new TBtreeView(this, sharedDatabase, worker);
    tbView->setModel(BrowsingTreeAdministrator::instance()->tbTreeModel());
    tbView->expand(tbView->model()->index(0, 0));
    tbView->setObjectName(QStringLiteral("tbView"));
    joinFolderLinks();
    tbView->setInteractionState(interaction);
    connect(TBtreeModel::instance, &QAbstractItemModel::dataChanged, tbView,
            [this](const QModelIndex& index) { tbView->update(index); });
    // Opening a node replaces the opened tags: their marks go.
    connect(tbView, &TBtreeView::nodeOpened, tags, &TagModel::clearOpenedTags);

    trModel = new TRmodel(this);
    trView = new TRview(this);
    trView->setObjectName(QStringLiteral("trView"));
    trView->setModel(trModel);
    QPalette trPalette = trView->palette();
    trPalette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(230, 255, 230, 255)));
    trView->setPalette(trPalette);
    connect(trView, &TRview::tagRelationshipNotAllowed, this, [this] {
        Prompter::instance()->warning(tr("Error creating tag relationship"), tr("This is an illegal tag relationship."),
                                      this);
    });

    tagList = new TagView(this, tbView, worker);
    tagList->setModel(tagProxy);
    tagList->setInteractionState(interaction);
    tagList->resort();
    connect(tags, &QAbstractItemModel::rowsRemoved, tagList, &TagView::removeFromSelection);
    connect(tagList->selectionModel(), &QItemSelectionModel::selectionChanged, tagList, &TagView::evaluateSelection);

    groupBar = new TagGroupBar(this, sharedDatabase);
    groupBar->setObjectName(QStringLiteral("solitaryTabBar"));
    connect(groupBar, &TagGroupBar::currentGroupChanged, tagList, &TagView::slotCurrentGroupChanged);
    connect(groupBar, &TagGroupBar::DTagsTabSelected, tagList, &TagView::showDTags);
    connect(groupBar, &TagGroupBar::allTagsSelected, tagList, &TagView::showAllTags);
    connect(tagList, &TagView::needToShowAllTagsTab, groupBar, &TagGroupBar::setCurrentAllTagsTab);
    // Loaded at once: the order stored for the start database is saved back before a switch.
    groupBar->loadTabs();

    contents = new ContentsModel(this, worker);
    contents->setInteractionState(interaction);
    TBtreeModel::connectContentsModel();
    connect(tagList, &TagView::showContents, contents, &ContentsModel::showTagContentsWithLogicalOperator);
    connect(contents, &ContentsModel::error, this, &MainWindow::showError);
    connect(contents, &ContentsModel::addFilesUnderCurrent, this, &MainWindow::addFilesUnderCurrent);
    // The records of an add enter the file cache, their one owner, and the new files show
    // at once where the contents query selects them.
    connect(worker, &FileAddWorker::manipulatedFiles, contents, &ContentsModel::showManipulatedFiles);
    connect(worker, &FileAddWorker::finishedEntireOperation, this, &MainWindow::showAutoLinkErrors);
    connect(tbView, &TBtreeView::reloadContents, contents, qOverload<>(&ContentsModel::reload));
    connect(tbView, &TBtreeView::contentsQuery, contents, qOverload<const QString&>(&ContentsModel::query));
    connect(tbView, &QAbstractItemView::activated, tbView, &TBtreeView::openNode);
    connect(worker, &FileAddWorker::refreshTagRelatedModels, this, &MainWindow::refreshTagRelatedModels,
            Qt::QueuedConnection);
    connect(contents, &ContentsModel::statusUpdate, statusBar(), [this](const QString& text) {
        statusBar()->showMessage(text);
    });
    connect(contents, &ContentsModel::threadStopped, this, &MainWindow::clearMessageIfIndicatorOfActivity);
    connect(worker, &FileAddWorker::error, contents, &ContentsModel::error);
    // New links change the tags' file counts and the files shown.
    connect(worker, &FileAddWorker::manipulatedFiles, tags, &TagModel::invalidateFileCounts);
    connect(worker, &FileAddWorker::finishedEntireOperation, this, [this] {
        tags->invalidateFileCounts();
        contents->reload();
    });

    sorter = new Sorter(this);
    sorter->setSourceModel(contents);
    sorter->setDynamicSortFilter(true);
    sorter->setSortCaseSensitivity(Qt::CaseInsensitive);

    // The thumbnail page and the list page show the one sort proxy with one selection.
    iconView = new IconView(this);
    iconView->setInteractionState(interaction);
    iconView->setModel(sorter);
    iconView->setModelColumn(1); // the name, with the thumbnail as its picture
    iconView->setEnabled(false);
    connect(contents, &ContentsModel::enableViews, iconView, &QWidget::setEnabled);

    listView = new ListView(this);
    listView->setInteractionState(interaction);
    listView->setModel(sorter);
    listView->resort();
    listView->setEnabled(false);
    connect(contents, &QAbstractItemModel::rowsInserted, listView, qOverload<>(&ListView::showFileViewStatus));
    connect(contents, &QAbstractItemModel::rowsRemoved, listView, qOverload<>(&ListView::showFileViewStatus));
    connect(contents, &QAbstractItemModel::modelReset, listView, qOverload<>(&ListView::showFileViewStatus));
    connect(contents, &ContentsModel::emptyResults, listView, qOverload<>(&ListView::showFileViewStatus));
    connect(contents, &ContentsModel::enableViews, listView, &QWidget::setEnabled);
    iconView->setSelectionModel(listView->selectionModel());
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, listView,
            qOverload<>(&ListView::showFileViewStatus));
    connect(listView, &QAbstractItemView::activated, iconView, qOverload<const QModelIndex&>(&IconView::openFile));
    connect(listView, &ListView::openExternally, iconView, &IconView::openExternally);
    connect(listView, &ListView::exportFiles, iconView, &IconView::exportSelected);
    connect(listView, &ListView::exportShell, iconView, &IconView::exportShellDB);
    connect(listView, &ListView::exportCSV, iconView, &IconView::exportCSV);
    // The metadata box shows the current file of the views, or the picture being previewed.
    metaBox = new MetaDataBox(this, sharedDatabase);
    metaBox->setObjectName(QStringLiteral("metaDataBox"));
    metaBox->setMinimumWidth(160);
    connect(listView->selectionModel(), &QItemSelectionModel::currentChanged, contents,
            [this](const QModelIndex& current) { contents->newFileSelected(sorter->mapToSource(current)); });
    connect(contents, &ContentsModel::showDifferentMetadata, metaBox, &MetaDataBox::setFile);
    connect(contents, &ContentsModel::reloadFileMetadata, metaBox, &MetaDataBox::update);
    connect(iconView, &IconView::previewingFile, metaBox, &MetaDataBox::setFile);
    connect(TBtreeModel::instance, &TBtreeModel::filesNowHaveTags, this, [](const idList& files) {
        ContentsModel::staticRefreshVisibility(files);
        MetaDataBox::staticUpdate();
    });
    // Paths known to change links repaint the tags' file counts at once (any other change
    // shows when the list is next painted).
    connect(TBtreeModel::instance, &TBtreeModel::filesNowHaveTags, tags, &TagModel::invalidateFileCounts);
    connect(miscThread, &FileOperationThread::reloadFiles, tags, &TagModel::invalidateFileCounts);

    // Extraction, deletion, opening of internal files and updates run on the operation thread.
    connect(miscThread, &FileOperationThread::error, contents, &ContentsModel::error);
    connect(miscThread, &FileOperationThread::reloadFiles, contents, qOverload<>(&ContentsModel::reload));
    connect(miscThread, &MiscOperationThread::removeDeletedFiles, contents, &ContentsModel::removeDeletedFiles);
    connect(contents, &ContentsModel::deleteFilesRequested, miscThread, &MiscOperationThread::deleteFiles);
    connect(contents, &ContentsModel::extractFilesRequested, miscThread, &MiscOperationThread::extractFiles);
    connect(iconView, &IconView::openDatabaseFileRequested, miscThread, &MiscOperationThread::openDatabaseFile);
    connect(iconView, &IconView::extract, this, &MainWindow::extractFiles);
    connect(listView, &ListView::extract, this, &MainWindow::extractFiles);
    connect(iconView, &IconView::locateMissingFiles, this, &MainWindow::locateMissingFiles);
    connect(listView, &ListView::locateMissingFiles, this, &MainWindow::locateMissingFiles);
    if (FileModificationChecker* checker = sharedFileModificationChecker) {
        connect(contents, &ContentsModel::resultsShown, checker, &FileModificationChecker::checkFiles);
        connect(checker, &FileModificationChecker::modified, miscThread, &MiscOperationThread::updateFromExternalFiles);
        connect(checker, &FileModificationChecker::relocated, contents, &ContentsModel::updateFiles);
        connect(checker, &FileModificationChecker::error, this, &MainWindow::showError);
    }

    connect(listView, qOverload<QString>(&ListView::showFileViewStatus), statusBar(),
            [this](const QString& text) { statusBar()->showMessage(text); });

    externalFileModel = new ExternalFileModel(this);
    externalFileModel->setRootPath(homeFolder());
    externalFileProxy = new QSortFilterProxyModel(this);
    externalFileProxy->setSourceModel(externalFileModel);
    externalFileView = new ExternalFileView(this);
    externalFileView->setModel(externalFileProxy);
    // The tree starts at the home folder.
    externalFileView->setRootIndex(externalFileProxy->mapFromSource(externalFileModel->index(homeFolder())));
    externalFileView->header()->resizeSection(0, 400);

    viewStack = new QStackedWidget(this);
    viewStack->addWidget(listView);
    viewStack->addWidget(iconView);

    showIconView = QSettings().value(QStringLiteral("MainWindow/showIconView"), true).toBool();
    contents->iconMode = showIconView;
    if (showIconView) {
        thumbnailsAction->setChecked(true);
        viewStack->setCurrentIndex(1);
    } else {
        listAction->setChecked(true);
        viewStack->setCurrentIndex(0);
    }
}

void MainWindow::createDocks()
{
    auto makeDock = [this](const QString& text, const QString& name, QWidget* content) {
        QDockWidget* dock = new QDockWidget(text, this);
        dock->setObjectName(name);
        dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
        dock->setWidget(content);
        return dock;
    };
    QWidget* tagHolder = new QWidget(this);
    QVBoxLayout* tagLayout = new QVBoxLayout(tagHolder);
    tagLayout->setContentsMargins(0, 0, 0, 0);
    tagLayout->setSpacing(0);
    tagLayout->addWidget(tagList);
    tagLayout->addWidget(groupBar);
    tagDock = makeDock(tr("Tags"), QStringLiteral("tagDock"), tagHolder);
    tbTreeDock = makeDock(tr("Browsing Tree"), QStringLiteral("tbTreeDock"), tbView);

    trDock = makeDock(tr("Tag Relationships"), QStringLiteral("trDock"), trView);

    metaDataDock = makeDock(tr("MetaData"), QStringLiteral("metaDataDock"), metaBox);
    externalFileDock = makeDock(tr("External Files"), QStringLiteral("externalFileDock"), externalFileView);

    setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    fixDockLayout();
}

void MainWindow::fixDockLayout()
{
    for (QDockWidget* dock : {tagDock, trDock, metaDataDock, tbTreeDock, externalFileDock}) {
        dock->setFloating(false);
        dock->show();
    }
    addDockWidget(Qt::LeftDockWidgetArea, tagDock);
    splitDockWidget(tagDock, trDock, Qt::Horizontal);
    splitDockWidget(trDock, metaDataDock, Qt::Vertical);
    tabifyDockWidget(trDock, tbTreeDock);
    addDockWidget(Qt::BottomDockWidgetArea, externalFileDock);
    addDockWidget(Qt::RightDockWidgetArea, metaDataDock);
    tbTreeDock->raise();
}

void MainWindow::restoreHeaderStates()
{
    QSettings settings;
    const QByteArray tagHeader = settings.value(QStringLiteral("TagView/horizontalHeader"), QByteArray()).toByteArray();
    if (tagList && !tagHeader.isNull())
        tagList->horizontalHeader()->restoreState(tagHeader);
    const QByteArray listHeader = settings.value(QStringLiteral("ListView/headers")).toByteArray();
    if (!listHeader.isEmpty()) {
        listView->horizontalHeader()->restoreState(listHeader);
    } else {
        const QList<QPair<int, int>> widths = {{1, 250}, {2, 110}, {3, 70}, {5, 70}, {6, 50}, {7, 250}};
        for (const auto& w : widths)
            listView->horizontalHeader()->resizeSection(w.first, w.second);
    }
}

QAction* MainWindow::makeAction(const QString& text, const QString& icon)
{
    QAction* action = icon.isEmpty() ? new QAction(text, this) : new QAction(QIcon(icon), text, this);
    return action;
}

void MainWindow::createActions()
{
    extractFilesAction = makeAction(tr("Extract Files"), QStringLiteral(":icons/extract.png"));
    newTagAction = makeAction(tr("New Tag"), QStringLiteral(":icons/newTag3.png"));
    newTagAction->setShortcut(QKeySequence::New);
    newTagAction->setAutoRepeat(false);
    connect(newTagAction, &QAction::triggered, tagList, &TagView::slotAddNewTag);
    newDatabaseAction = makeAction(tr("New Local Database"), QStringLiteral(":/icons/new.png"));
    connect(newDatabaseAction, &QAction::triggered, this, &MainWindow::newDatabase);
    openAction = makeAction(tr("Open"), QStringLiteral(":/icons/folder.png"));
    connect(openAction, &QAction::triggered, this, &MainWindow::openLocalDatabaseWithPrompt);
    connectAction = makeAction(tr("Connect"), QStringLiteral(":/icons/folder.png"));
    connect(connectAction, &QAction::triggered, this, qOverload<>(&MainWindow::openRemoteDatabaseWithPrompt),
            Qt::QueuedConnection);
    disconnectAction = makeAction(tr("Disconnect"));
    connect(disconnectAction, &QAction::triggered, this, &MainWindow::disconnectFromDatabase);
    exitAction = makeAction(tr("Exit"), QStringLiteral(":/icons/close.png"));
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    transferToInternalAction = makeAction(tr("Transfer to Internal"));
    transferToInternalAction->setEnabled(false);
    locateMissingFilesAction = makeAction(tr("Locate Missing Files"));
    locateMissingFilesAction->setEnabled(false);
    deleteFilesAction = makeAction(tr("Delete"), QStringLiteral(":/icons/delete.png"));
    removeFromNodeAction = makeAction(tr("Remove from node"));
    addFilesAction = makeAction(tr("Add Files"), QStringLiteral(":icons/addFiles.png"));
    connect(addFilesAction, &QAction::triggered, this, &MainWindow::addFiles);
    linkTagsToFilesAction = makeAction(tr("Link Tags to Files"));
    sendFeedbackAction = makeAction(tr("Send feedback"));
    sendFeedbackAction->setToolTip(tr("Send feedback to Quellmar Software"));
    connect(extractFilesAction, &QAction::triggered, this, &MainWindow::extractFiles);
    connect(locateMissingFilesAction, &QAction::triggered, this, &MainWindow::locateMissingFiles);
    connect(transferToInternalAction, &QAction::triggered, listView, &ListView::internaliseSelectedFiles);
    connect(deleteFilesAction, &QAction::triggered, listView, &ListView::deleteSelectedFiles);
    connect(removeFromNodeAction, &QAction::triggered, listView, &ListView::removeSelectedFiles);
    connect(removeFromNodeAction, &QAction::triggered, tags, &TagModel::invalidateFileCounts);
    connect(sendFeedbackAction, &QAction::triggered, this, &MainWindow::sendFeedback);
    connect(linkTagsToFilesAction, &QAction::triggered, this, &MainWindow::linkTagsToFiles);
    for (int i = 0; i < 5; ++i) {
        QAction* recent = new QAction(this);
        recent->setVisible(false);
        connect(recent, &QAction::triggered, this, &MainWindow::openRecentDatabase);
        recentActions << recent;
    }
}

void MainWindow::createToolBars()
{
    tagFilterBar = addToolBar(tr("Tag Filter"));
    tagFilterBar->setObjectName(QStringLiteral("Tag Filter"));
    tagFilterBar->setMovable(true);

    tagToolsBar = addToolBar(tr("Tag tools"));
    tagToolsBar->setObjectName(QStringLiteral("tagTools"));
    tagToolsBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    tagToolsBar->addAction(newTagAction);
    tagsAndAction = makeAction(tr("Show files having all of the selected tags (Tab)"), QStringLiteral(":icons/amperstand.png"));
    tagsOrAction = makeAction(tr("Show files having at least one of the selected tags (Ctrl+=)"),
                              QStringLiteral(":icons/or.png"));
    tagToolsBar->addAction(tagsAndAction);
    tagToolsBar->addAction(tagsOrAction);
    tagsAndAction->setEnabled(false);
    tagsOrAction->setEnabled(false);
    connect(tagsAndAction, &QAction::triggered, this, &MainWindow::slotTagsANDOpenPressed);
    connect(tagsOrAction, &QAction::triggered, this, &MainWindow::slotTagsOROpenPressed);
    connect(tagList, &TagView::multipleTagsSelected, tagsAndAction, &QAction::setEnabled);
    connect(tagList, &TagView::multipleTagsSelected, tagsOrAction, &QAction::setEnabled);
    tagToolsBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    tagFilterLine = new SmallLineEdit(this);
    tagProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    tagFilterLine->setToolTip(tr("Tag Filter"));
    tagFilterLine->setPlaceholderText(tr("Tag Filter"));
    connect(tagFilterLine, &QLineEdit::textChanged, tagProxy,
            qOverload<const QString&>(&QSortFilterProxyModel::setFilterRegExp));
    tagFilterBar->addWidget(tagFilterLine);
    connect(tags, &TagModel::createdEmptyTag, tagFilterLine, &QLineEdit::clear);
    connect(tags, &TagModel::clearFilter, tagFilterLine, &QLineEdit::clear);
    // Another tag group tab starts unfiltered.
    connect(groupBar, &QTabBar::currentChanged, tagFilterLine, &QLineEdit::clear);

    QToolBar* fileTools = addToolBar(tr("File tools"));
    fileTools->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    fileTools->addAction(extractFilesAction);
    fileTools->addAction(addFilesAction);
    fileTools->addAction(extAction);
    fileTools->addAction(intAction);
    modifyingActions << addFilesAction;
    fileTools->setObjectName(QStringLiteral("mainTools"));
    fileTools->setToolButtonStyle(Qt::ToolButtonIconOnly);
    fileTools->addAction(sendFeedbackAction);
    if (QWidget* button = fileTools->widgetForAction(sendFeedbackAction))
        button->setObjectName(QStringLiteral("feedbackButton"));

    QToolBar* viewMode = addToolBar(tr("View-mode"));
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
    tagList->setEditMode(editMode);
    connect(editModeAction, &QAction::toggled, tagList, &TagView::setEditMode);
    viewMode->setToolButtonStyle(Qt::ToolButtonIconOnly);

    QToolBar* searchBar = addToolBar(tr("Search Files"));
    searchBar->setObjectName(QStringLiteral("Search Files"));
    searchLine = new QLineEdit(this);
    searchLine->setToolTip(tr("Search Files - Name, Description, ID Code"));
    fileSearchAction = makeAction(tr("File Search"), QStringLiteral(":icons/search.png"));
    fileSearchAction->setCheckable(true);
    searchBar->addAction(fileSearchAction);
    searchLineAction = searchBar->addWidget(searchLine);
    connect(searchLine, &QLineEdit::returnPressed, this, &MainWindow::fileSearch);
    const bool searchVisible = QSettings().value(QStringLiteral("MainWindow/fileSearchLineVisibility"), false).toBool();
    searchLineAction->setVisible(searchVisible);
    fileSearchAction->setChecked(searchVisible);
    if (!searchLineAction->isVisible())
        searchLine->setPlaceholderText(tr("File name, description or ID code"));
    connect(fileSearchAction, &QAction::toggled, searchLineAction, &QAction::setVisible);
    connect(tbView, &TBtreeView::tbNodeSelected, searchLine, &QLineEdit::clear);
    createUpdateWidgets(searchBar);
}

void MainWindow::createUpdateWidgets(QToolBar* searchBar)
{
    updateHandler = new UpdateHandler(this);
    downloadNewVersionAction = searchBar->addAction(tr("Download New Version"));
    connect(downloadNewVersionAction, &QAction::triggered, this, &MainWindow::getLatest);
    installNewVersionAction = searchBar->addAction(tr("Install New Version"));
    connect(installNewVersionAction, &QAction::triggered, this, &MainWindow::installNewVersion);
    downloadNewVersionAction->setVisible(false);
    installNewVersionAction->setVisible(false);
    connect(updateHandler, &UpdateHandler::getNewVersionNow, this, &MainWindow::getLatest);
    connect(updateHandler, &UpdateHandler::newVersionAvailable, downloadNewVersionAction, &QAction::setVisible);
    connect(updateHandler, &UpdateHandler::newVersionDownloaded, this, &MainWindow::newVersionDownloaded);

    auto* downloadWidget = new QWidget(this);
    auto* downloadLayout = new QHBoxLayout(downloadWidget);
    downloadLayout->addWidget(new QLabel(tr("Downloading new version: "), downloadWidget));
    downloadProgressBar = new QProgressBar(downloadWidget);
    downloadLayout->addWidget(downloadProgressBar);
    downloadWidgetAction = searchBar->addWidget(downloadWidget);
    downloadWidgetAction->setVisible(false);
    connect(updateHandler, &UpdateHandler::downloadProgress, this, &MainWindow::showDownloadProgress);

    cancelDownloadAction = makeAction(tr("Cancel Download"), QStringLiteral(":icons/delete.png"));
    searchBar->addAction(cancelDownloadAction);
    connect(cancelDownloadAction, &QAction::triggered, this, &MainWindow::stopDownload);
    cancelDownloadAction->setVisible(false);

    // A missing key counts as false: no check until the preferences were saved once.
    if (QSettings().value(QStringLiteral("PreferencesDialog/checkForUpdates")).toBool())
        updateHandler->checkForUpdates();
}

void MainWindow::sendFeedback()
{
    auto* dialog = new FeedbackDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void MainWindow::getLatest()
{
    downloadNewVersionAction->setVisible(false);
    downloadWidgetAction->setVisible(true);
    cancelDownloadAction->setVisible(true);
    updateHandler->downloadLatest();
}

void MainWindow::showDownloadProgress(qlonglong received, qlonglong total)
{
    // Sizes beyond an int are shown in kilobytes; an unknown total shows a busy bar.
    const int shift = total > std::numeric_limits<int>::max() ? 10 : 0;
    downloadProgressBar->setMaximum(total < 0 ? 0 : int(total >> shift));
    downloadProgressBar->setValue(int(received >> shift));
}

void MainWindow::newVersionDownloaded(bool ok)
{
    downloadWidgetAction->setVisible(false);
    cancelDownloadAction->setVisible(false);
    installNewVersionAction->setVisible(ok);
}

void MainWindow::stopDownload()
{
    updateHandler->cancel();
    downloadWidgetAction->setVisible(false);
    cancelDownloadAction->setVisible(false);
}

void MainWindow::installNewVersion()
{
    // The question can be declined; the program quits only when the installer started.
    if (updateHandler->confirmAndInstall(this))
        QCoreApplication::quit();
}

void MainWindow::createMenus()
{
    databaseMenu = menuBar()->addMenu(tr("&Database"));
    databaseMenu->addAction(connectAction);
    databaseMenu->addAction(disconnectAction);
    databaseMenu->addAction(openAction);
    databaseMenu->addAction(newDatabaseAction);
    recentSeparator = databaseMenu->addSeparator();
    recentSeparator->setVisible(false);
    for (QAction* recent : recentActions)
        databaseMenu->addAction(recent);
    databaseMenu->addSeparator();
    importMenu = databaseMenu->addMenu(QIcon(QStringLiteral(":icons/import.png")), tr("Import"));
    connect(importMenu->addAction(tr("Database")), &QAction::triggered, this, &MainWindow::importDatabase);
    connect(importMenu->addAction(tr("Shell")), &QAction::triggered, this, &MainWindow::importShell);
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
    QSettings settings;
    qCDebug(lcApp) << "**** Settings path: " << settings.fileName();
    recentDatabases = Startup::storedRecentDatabases(settings);
    if (sharedDatabase && sharedDatabase->isOpen())
        putFirstInRecent(DBSpecifierLackingPassword(sharedDatabase->getDBSpecifier()));
    while (recentDatabases.size() > 5)
        recentDatabases.removeLast();
    updateRecentDatabases();

    fileMenu = menuBar()->addMenu(tr("File"));
    modifyingMenus << fileMenu;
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
    connect(treeTagsAction, &QAction::triggered, this, &MainWindow::showTags);
    connect(listView, &ListView::openFileTagTree, this, &MainWindow::showTags);
    connect(iconView, &IconView::openFileTagTree, this, &MainWindow::showTags);
    fileMenu->addAction(linkTagsToFilesAction);
    fileSelectionActions << extractFilesAction << removeFromNodeAction << deleteFilesAction << fileTagsAction
                         << treeTagsAction;
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::evaluateFileMenuItems);
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, iconView,
            &IconView::evaluateFileMenuActions);
    connect(contents, &QAbstractItemModel::dataChanged, iconView, &IconView::evaluateFileMenuActions);
    connect(iconView, &IconView::fileActionsToBeShown, this, &MainWindow::setFileActionsEnabled);
    // New rows drop the selection without a signal of the selection model; the commands follow.
    connect(sorter, &QAbstractItemModel::modelReset, this, [this] {
        evaluateFileMenuItems(QItemSelection());
        evaluateLinkTagsToFiles();
        iconView->evaluateFileMenuActions();
    });
    for (QAction* action : fileSelectionActions)
        action->setEnabled(false);
    linkTagsToFilesAction->setEnabled(false);

    tagMenu = menuBar()->addMenu(tr("Tag"));
    QAction* assignGroups = tagMenu->addAction(tr("Assign Tag Groups"));
    QAction* deleteTags = tagMenu->addAction(QIcon(QStringLiteral(":icons/delete.png")), tr("Delete"));
    QAction* addTag = tagMenu->addAction(QIcon(QStringLiteral(":icons/add.png")), tr("Add"));
    QAction* renameTag = tagMenu->addAction(tr("Rename"));
    connect(assignGroups, &QAction::triggered, tagList, &TagView::assignTagGroupsToSelection);
    connect(deleteTags, &QAction::triggered, tagList, &TagView::deleteSelected);
    connect(addTag, &QAction::triggered, tagList, &TagView::slotAddNewTag);
    connect(renameTag, &QAction::triggered, tagList, &TagView::renameCurrentTag);
    tagSelectionActions << assignGroups << deleteTags << renameTag;
    connect(tagList->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::evaluateTagMenuItems);
    modifyingMenus << tagMenu;
    for (QAction* action : tagSelectionActions)
        action->setEnabled(false);

    nodeMenu = menuBar()->addMenu(tr("Node"));
    deleteNodeAction = nodeMenu->addAction(QIcon(QStringLiteral(":icons/minus.png")), tr("Delete"));
    relationshipsAction = nodeMenu->addAction(tr("Tag Relationships Enabled"));
    relationshipsAction->setCheckable(true);
    invertedAction = nodeMenu->addAction(tr("Tag Node Inverted"));
    invertedAction->setCheckable(true);
    addFolderLinkMenu(nodeMenu);
    connect(deleteNodeAction, &QAction::triggered, tbView, &TBtreeView::deleteSelected);
    // triggered, not toggled: the marks set when the menu opens must not write anything.
    connect(relationshipsAction, &QAction::triggered, tbView, &TBtreeView::setTagRelationships);
    connect(invertedAction, &QAction::triggered, tbView, &TBtreeView::setInverted);
    connect(nodeMenu, &QMenu::aboutToShow, this, [this] {
        const QModelIndex current = tbView->currentIndex();
        relationshipsAction->setChecked(current.isValid() && tbView->tagRelationshipsEnabled(current));
        invertedAction->setChecked(current.isValid() && tbView->isInverted(current));
    });
    connect(tbView, &TBtreeView::tbNodeSelected, this, &MainWindow::evaluateNodeMenu);
    // When the open node goes (deleted here, or after another program's change), so does the menu.
    connect(TBtreeModel::instance, &QAbstractItemModel::rowsRemoved, this, &MainWindow::evaluateNodeMenuVisibility);
    connect(TBtreeModel::instance, &QAbstractItemModel::modelReset, this, &MainWindow::evaluateNodeMenuVisibility);
    nodeMenu->setEnabled(false);

    viewMenu = menuBar()->addMenu(tr("View"));
    databaseInfoAction = viewMenu->addAction(tr("Database Info"));
    connect(databaseInfoAction, &QAction::triggered, this, &MainWindow::showDatabaseVersion);
    connect(viewMenu->addAction(tr("Show All Docks")), &QAction::triggered, this, &MainWindow::fixDockLayout);
    browsingTreeDialogActions << viewMenu->addAction(tr("Select Browsing Tree"));

    editMenu = menuBar()->addMenu(tr("Edit"));
    connect(editMenu->addAction(tr("Preferences")), &QAction::triggered, this, &MainWindow::editPreferences);
    QAction* tagGroups = editMenu->addAction(tr("Tag Groups"));
    connect(tagGroups, &QAction::triggered, this, &MainWindow::editTagGroups);
    modifyingActions << tagGroups;
    browsingTreeDialogActions << editMenu->addAction(tr("Browsing Tree List"));
    joinBrowsingTreeDialog();

    helpMenu = menuBar()->addMenu(tr("Help"));
    connect(helpMenu->addAction(tr("Quick Start Guide")), &QAction::triggered, this, &MainWindow::showQuickStart);
    connect(helpMenu->addAction(tr("Manual")), &QAction::triggered, this, &MainWindow::showManual);
    connect(helpMenu->addAction(tr("License")), &QAction::triggered, this, &MainWindow::showLicense);
    connect(helpMenu->addAction(tr("Nameplate")), &QAction::triggered, this, &MainWindow::showNameplate);

    connectBrowsingTreeSignals();
}

void MainWindow::connectBrowsingTreeSignals()
{
    evaluateNodeMenuVisibility();
}

void MainWindow::evaluateNodeMenuVisibility()
{
    // On only for an open tag node of a writable database.
    evaluateNodeMenu(TBtreeModel::currentTBnode() != nullptr);
}

void MainWindow::editTagGroups()
{
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return;
    groupBar->saveTabOrder();
    TagGroupForm form(this, sharedDatabase);
    form.exec();
    groupBar->loadTabs();
}

void MainWindow::evaluateNodeMenu(bool tagNodeOpen)
{
    const bool writable = state == Database::OPEN && sharedDatabase && sharedDatabase->isOpen() && !sharedDatabase->readOnly;
    nodeMenu->setEnabled(tagNodeOpen && writable);
}

void MainWindow::reloadRelationships()
{
    trModel->reload();
    if (sharedDatabase && sharedDatabase->isOpen())
        trView->restoreExpansionState();
}

void MainWindow::showQuickStart()
{
    qCDebug(lcApp) << "Showing quick start guide";
    (new HelpWindow(HelpWindow::QuickStartGuide))->show();
}

void MainWindow::showManual()
{
    qCDebug(lcApp) << "Showing manual...";
    (new HelpWindow(HelpWindow::Manual))->show();
}

void MainWindow::showLicense()
{
    (new HelpWindow(HelpWindow::License))->show();
}

void MainWindow::showNameplate()
{
    QMessageBox box(this);
    box.setWindowTitle(tr("Nameplate"));
    box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
    box.setTextFormat(Qt::RichText);
    box.setText(tr("<h4>Tovik</h4>Version %1<br>"
                   "Tag-based file management for documents and pictures.<br>"
                   "Made by Quellmar Software.")
                    .arg(programVersion));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QString MainWindow::databaseVersionText() const
{
    QString version;
    if (sharedDatabase && sharedDatabase->isOpen()) {
        // The result comes positioned on its first row.
        const QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT version FROM tovik_version;"));
        if (q.isValid())
            version = q.value(0).toString();
    }
    // Nothing can be written while no database is open.
    const bool readOnly = !sharedDatabase || !sharedDatabase->isOpen() || sharedDatabase->readOnly;
    return tr("Version of Tovik used to create the currently open database: %1\n").arg(version)
           + tr("Database permissions: ") + (readOnly ? tr("read-only") : tr("writable"));
}

void MainWindow::showDatabaseVersion()
{
    Prompter::instance()->information(tr("Database Info"), databaseVersionText(), this);
}

void MainWindow::enableActionsForState(Database::ConnectionState forState)
{
    qCDebug(lcApp) << "Database::ConnectionState " << forState;
    const bool open = forState == Database::OPEN && sharedDatabase && sharedDatabase->isOpen();
    const bool writable = open && !sharedDatabase->readOnly;
    const bool server = open && sharedDatabase->isServer();
    for (QAction* action : modifyingActions)
        action->setEnabled(writable);
    for (QMenu* menu : modifyingMenus)
        menu->setEnabled(writable);
    // Imports and exports work on local databases only.
    importMenu->setEnabled(writable && !server);
    exportMenu->setEnabled(writable && !server);
    // Several browsing trees are kept on a server database only.
    for (QAction* action : qAsConst(browsingTreeDialogActions))
        action->setVisible(server);
    editMenu->setEnabled(open);
    fileSearchAction->setEnabled(open);
    searchLine->setEnabled(open);
    tagFilterLine->setEnabled(open);
    disconnectAction->setEnabled(open);
    databaseInfoAction->setEnabled(open);
    newTagAction->setEnabled(writable);
    // Nothing can be edited in a read-only database.
    if (open && !writable)
        editModeAction->setChecked(false);
    editModeAction->setEnabled(writable);
    if (!open) {
        nodeMenu->setEnabled(false);
        tagsAndAction->setEnabled(false);
        tagsOrAction->setEnabled(false);
    }
    evaluateFileMenuItems(QItemSelection());
    evaluateTagMenuItems(QItemSelection());
}

void MainWindow::setViewsEnabled(bool enabled)
{
    for (QWidget* w : {static_cast<QWidget*>(tagList), static_cast<QWidget*>(tbView), static_cast<QWidget*>(listView),
                       static_cast<QWidget*>(iconView), static_cast<QWidget*>(title)}) {
        if (w)
            w->setEnabled(enabled);
    }
}

// ---- exports

void MainWindow::joinExports()
{
    auto* starter = new ExportStarter(miscThread, this);
    ExportOptions::install(starter);
    connect(iconView, &IconView::exportRequested, starter, &ExportStarter::startExport);
    connect(tagList, &TagView::exportRequested, starter, &ExportStarter::startExport);
    connect(tbView, &TBtreeView::exportRequested, starter, &ExportStarter::startExport);
    connect(exportDatabaseAction, &QAction::triggered, this, &MainWindow::exportSomething);
    connect(exportShellAction, &QAction::triggered, this, &MainWindow::exportShell);
    connect(exportCsvAction, &QAction::triggered, this, &MainWindow::exportCSV);
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::evaluateExportViability);
    connect(listView, &QAbstractItemView::entered, this, &MainWindow::evaluateExportViability);
    connect(tagList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::evaluateExportViability);
    connect(tbView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::evaluateExportViability);
    connect(tbView, &QAbstractItemView::clicked, this, &MainWindow::evaluateExportViability);
    // "Link Tags to Files" follows both selections, whichever view has the focus.
    connect(listView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::evaluateLinkTagsToFiles);
    connect(tagList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::evaluateLinkTagsToFiles);
}

void MainWindow::exportSomething()
{
    qCDebug(lcApp) << "MainWindow::exportSomething()";
    QAbstractItemView* focused = interaction->lastFocusedItemView();
    if (focused == tbView)
        tbView->exportSelectedNode(FileExportRequest::FullDatabase);
    else if (focused == tagList)
        tagList->exportDatabase(false);
    else
        iconView->exportSelected();
}

void MainWindow::exportShell()
{
    if (interaction->lastFocusedItemView() == tbView)
        tbView->exportShell();
    else
        iconView->exportShellDB();
}

void MainWindow::exportCSV()
{
    QAbstractItemView* focused = interaction->lastFocusedItemView();
    if (focused == tbView)
        tbView->exportCSV();
    else if (focused == tagList)
        tagList->exportCSV();
    else
        iconView->exportCSV();
}

void MainWindow::evaluateExportViability()
{
    QAbstractItemView* focused = interaction->lastFocusedItemView();
    if (!focused) {
        qCDebug(lcApp) << "No views focussed yet.";
        return;
    }
    const bool local = sharedDatabase && sharedDatabase->isOpen() && sharedDatabase->isLocal();
    exportMenu->setEnabled(false);
    for (QAction* action : {exportDatabaseAction, exportShellAction, exportCsvAction})
        action->setEnabled(true);
    if (focused == tbView) {
        const QModelIndex open = TBtreeModel::currentIndex;
        if (TBtreeModel::isExportableNode(open)) {
            exportMenu->setEnabled(local);
            if (!TBtreeModel::tbNodeAt(open))
                exportDatabaseAction->setEnabled(false);
        }
    }
    if (focused == tagList && tagList->selectionModel() && tagList->selectionModel()->hasSelection()) {
        exportMenu->setEnabled(local);
        exportShellAction->setEnabled(false);
        exportCsvAction->setEnabled(false);
    }
    if (listView->selectionModel() && listView->selectionModel()->hasSelection())
        exportMenu->setEnabled(local);
}

void MainWindow::evaluateLinkTagsToFiles()
{
    // The list and the thumbnail view share one selection.
    const bool writable = state == Database::OPEN && sharedDatabase && !sharedDatabase->readOnly;
    linkTagsToFilesAction->setEnabled(writable && tagList->selectionModel() && tagList->selectionModel()->hasSelection()
                                      && listView->selectionModel() && listView->selectionModel()->hasSelection());
}

void MainWindow::linkTagsToFiles()
{
    const QList<File*> files = contents->iconMode ? iconView->selectedFiles() : listView->selectedFiles();
    if (files.isEmpty())
        return;
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    idList fileIds;
    for (const File* file : files) {
        qCDebug(lcApp) << "\n selected file:\n" << file->id;
        fileIds << file->id;
    }
    // The link function tells the user of a failure and renews the file counts itself.
    linkAndUnlinkFiles(fileIds, tagList->selectedTagIds(), idList());
    DatabaseModificationManager::instance()->updateModificationData();
}

// ---- the tags of the browsing tree on the selected files

void MainWindow::showTags()
{
    if (!sharedDatabase || !sharedDatabase->isOpen() || sharedDatabase->readOnly)
        return;
    // The list and the thumbnail view share the sort proxy and one selection model, so the
    // list view's selection is the selection of whichever view the user is in.
    const QModelIndexList indexes = sorter->mapSelectionToSource(listView->selectionModel()->selection()).indexes();
    if (indexes.isEmpty() || contents->tagIDsOfFiles(indexes).isEmpty())
        return;
    idList treeTags;
    if (!BrowsingTreeAdministrator::instance()->tagsInBrowsingTree(&treeTags))
        return;
    if (treeTags.isEmpty()) {
        Prompter::instance()->information(tr("Browsing Tree Tags"), tr("No node of the browsing tree shows a tag."),
                                          this);
        return;
    }
    // One index per column of a selected row: the files, not the cells, decide the wording.
    const idList files = contents->fileIDsFromIndexes(indexes);
    TagRemovalDialog dialog(files, treeTags);
    dialog.setWindowTitle(tr("Browsing Tree Tags"));
    dialog.setLabelText(files.size() < 2
                            ? tr("Check or uncheck boxes to link or unlink the following tags from this file:")
                            : tr("Check or uncheck boxes to link or unlink the following tags from these files:"));
    if (dialog.exec() == QDialog::Accepted)
        contents->refreshVisibility(files);
}

void MainWindow::databaseCreationWarning()
{
    Prompter::instance()->warning(tr("Error"),
                                  tr("An error occurred while opening the new database to be exported to. The database "
                                     "file may be in use or protected by write permissions."));
}

void MainWindow::promptAboutDuplicates(const PresentableDuplicates& duplicates)
{
    const idList chosen = DuplicatePrompt::choiceFor(duplicates, this);
    if (!QMetaObject::invokeMethod(worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, chosen)))
        qCCritical(lcApp) << "The adding worker did not take the choice among duplicates.";
}

void MainWindow::stopFileAddWorker_nonblocking()
{
    worker->sendStop(KeepProgress);
}

void MainWindow::changeState(Database::ConnectionState newState)
{
    state = newState;
    enableActionsForState(newState);
    if (newState == Database::CLOSED) {
        setViewsEnabled(false);
        emit clearAllViews();
        if (title)
            title->clear();
        if (tbTreeDock)
            tbTreeDock->setWindowTitle(tr("Browsing Tree"));
        if (sharedFileModificationChecker)
            sharedFileModificationChecker->stopChecking();
        // Only asked: a running operation ends at its next check, while the window goes on
        // (a disconnect closes the connections once it has ended).
        miscThread->stop();
        NodeSorterManager::instance()->saveOrders();
    } else if (newState == Database::OPEN) {
        setViewsEnabled(true);
        NodeSorterManager::instance()->loadOrders();
        if (sharedDatabase && sharedDatabase->isLocal())
            BrowsingTreeAdministrator::instance()->updateQueriesManager();
        else {
            restoreBrowsingTreeSelection();
            DatabaseModificationManager::instance()->updateModificationData();
        }
        emit refreshAll(true);
        updateBrowsingTreeTitle();
    }
}

void MainWindow::restoreBrowsingTreeSelection()
{
    const id tree = BrowsingTreeAdministrator::instance()->restoreSelection();
    if (treeDialog)
        treeDialog->setSelectedBrowsingTree(tree);
    updateBrowsingTreeTitle();
}

void MainWindow::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != probeTimerId || state != Database::OPEN) {
        QMainWindow::timerEvent(event);
        return;
    }
    if (probeFailureShown || !sharedDatabase)
        return;
    if (sharedDatabase->isOpen() && sharedDatabase->testConnection())
        return;
    probeFailureShown = true;
    worker->sendStop();
    miscThread->stop();
    fileProgress->hide();
    Prompter::instance()->critical(tr("Connection problem"), tr("Could not connect to the database."), this);
    disconnectFromDatabase();
    probeFailureShown = false;
}

void MainWindow::disconnectFromDatabase()
{
    if (state != Database::OPEN)
        return;
    const DBDetails details = sharedDatabase->getDBSpecifier().details();
    connectedServerDetails.removeOne(details);
    // The state of the database being left is saved while its views still show it.
    saveBrowsingState();
    groupBar->saveTabOrder();
    changeState(Database::CLOSED);
    qCDebug(lcApp) << "MainWindow::disconnectFromDatabase()";
    setWindowTitle(titleFor(nullptr));
    finishDisconnect(sharedDatabase ? sharedDatabase->openGeneration() : 0);
}

// The connections close once the background operation that changeState asked to stop has
// ended, so that it never goes on with a closed connection; the window stays responsive
// meanwhile, in the closed state. A database opened in between is left alone.
void MainWindow::finishDisconnect(quint64 openGeneration)
{
    if (!sharedDatabase || sharedDatabase->openGeneration() != openGeneration)
        return;
    if (miscThread->isRunning()) {
        miscThread->stop();
        auto done = std::make_shared<QMetaObject::Connection>();
        *done = connect(
            miscThread, &QThread::finished, this,
            [this, done, openGeneration] {
                disconnect(*done);
                finishDisconnect(openGeneration);
            },
            Qt::QueuedConnection);
        return;
    }
    Database::closeAll();
    emit clearAllViews();
    setViewsEnabled(false);
    setWindowTitle(titleFor(nullptr));
}

void MainWindow::delayedSetup()
{
    setUp = true;
    if (!sharedDatabase)
        return;
    const DBSpecifier specifier = sharedDatabase->getDBSpecifier();
    if (specifier.isNull)
        return;
    if (specifier.type == DBSpecifier::LocalFile) {
        if (openDatabase(specifier))
            enableActionsForState(Database::OPEN);
    } else if (specifier.type == DBSpecifier::RemoteServer) {
        openRemoteDatabaseWithPrompt(specifier.details());
    }
    checkLinkedFoldersAtLaunch();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != qApp || event->type() != QueryErrorEvent::eventType)
        return QMainWindow::eventFilter(watched, event);
    qApp->removeEventFilter(this);
    const QueryErrorEvent* error = static_cast<QueryErrorEvent*>(event);
    const int answer = Prompter::instance()->choice(
        QMessageBox::Critical, tr("Error"),
        tr("Application can't continue to work with the current database, due to error.\nWhat do you want to do?")
            + QStringLiteral("\n\n") + error->message,
        {tr("Open another database"), tr("Exit application")}, 0, nullptr);
    if (answer == 0) {
        openLocalDatabaseWithPrompt();
        qApp->installEventFilter(this);
    } else {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return true;
}

void MainWindow::addFiles()
{
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return;
    // A server database whose local view is out of date reloads first (the manager warns).
    if (!DatabaseModificationManager::instance()->ensureLocalDataUpToDate())
        return;
    QSettings settings;
    const QStringList paths =
        chooseFiles(this, tr("Add Files"), settings.value(QStringLiteral("MainWindow/lastFileAddDir"), homeFolder()).toString());
    if (!paths.isEmpty()) {
        // The worker gets what it needs of the open node by value: a reload of the tree may
        // delete the node before the worker's thread runs the call.
        TBnode* node = TBtreeModel::currentTBnode();
        const QModelIndex index = node ? QModelIndex(TBtreeModel::currentIndex) : QModelIndex();
        const bool called = QMetaObject::invokeMethod(
            worker, "addPathsToTarget", Qt::QueuedConnection, Q_ARG(QStringList, paths), Q_ARG(QModelIndex, index),
            Q_ARG(AddTarget, AddTarget::of(node)), Q_ARG(FileAddWorker::OperationVisibility, FileAddWorker::Visible));
        if (!called)
            qCCritical(lcApp) << "The adding worker did not take the files to add.";
        settings.setValue(QStringLiteral("MainWindow/lastFileAddDir"), QFileInfo(paths.first()).absolutePath());
    }
    DatabaseModificationManager::instance()->updateModificationData();
}

void MainWindow::addFilesUnderCurrent(const QByteArray& uriList)
{
    qCDebug(lcApp) << "MainWindow::addFilesUnderCurrent()";
    const QString text = QString::fromUtf8(uriList);
    bool called = false;
    // A node counts only while its files are the ones shown (not after a search).
    if (TBtreeModel::currentNodeShown && TBtreeModel::currentIndex.isValid()) {
        qCDebug(lcApp) << "Adding files to index";
        called = QMetaObject::invokeMethod(worker, "addFiles", Qt::QueuedConnection, Q_ARG(QString, text),
                                           Q_ARG(AddTarget, AddTarget::of(TBtreeModel::currentTBnode())));
    } else {
        qCDebug(lcApp) << "Adding files to tags";
        called = QMetaObject::invokeMethod(worker, "addFiles", Qt::QueuedConnection, Q_ARG(QString, text),
                                           Q_ARG(idList, title ? title->required() : idList()));
    }
    if (!called)
        qCCritical(lcApp) << "The adding worker did not take the dropped files.";
}

void MainWindow::fileSearch()
{
    qCDebug(lcApp) << "\nsearch\n";
    const QString text = searchLine ? searchLine->text() : QString();
    if (text.isEmpty())
        return;
    // The text is bound, never part of the statement; "%" and "_" in it act as wildcards.
    const QString pattern = QLatin1Char('%') + text + QLatin1Char('%');
    contents->query(QStringLiteral("SELECT * FROM files AS t0 WHERE t0.file_name LIKE ? OR t0.id_code LIKE ? OR "
                                   "t0.file_description LIKE ?;"),
                    {pattern, pattern, pattern});
    TBtreeModel::refreshCurrentNode();
    tags->clearOpenedTags();
    // The title tells what is shown, and files dropped now get no tags of an earlier node.
    if (title)
        title->setRequirements(tr("Search: %1").arg(text.toHtmlEscaped()));
}

void MainWindow::showError(const QString& titleText, const QString& text)
{
    qCDebug(lcApp) << "Showing error message.";
    // Errors of an add that runs unseen are gathered and shown when it ends; all others at once.
    if (worker->getState() != FileAddWorker::Ready && worker->getOperationVisibility() == FileAddWorker::Background) {
        qCDebug(lcApp) << "\ninserting error into background-process error hash\n";
        backgroundErrors.insert(titleText, text);
        return;
    }
    showErrorBox(titleText, text);
}

void MainWindow::showErrorBox(const QString& titleText, const QString& text)
{
    if (!backgroundErrorBox) {
        backgroundErrorBox = new QMessageBox(this);
        QPushButton* cancel = backgroundErrorBox->addButton(tr("Cancel Operation"), QMessageBox::DestructiveRole);
        backgroundErrorBox->setStandardButtons(QMessageBox::Ok);
        backgroundErrorBox->setEscapeButton(QMessageBox::Ok);
        connect(cancel, &QPushButton::clicked, this, &MainWindow::stopFileAddWorker_nonblocking);
        backgroundErrorBox->setIcon(QMessageBox::Warning);
        // Texts of errors carry names of files: shown as they are, never as markup.
        backgroundErrorBox->setTextFormat(Qt::PlainText);
        backgroundErrorBox->setWindowModality(Qt::ApplicationModal);
    }
    // An error that arrives while the box is up joins it, so that none goes unseen.
    if (backgroundErrorBox->isVisible()) {
        backgroundErrorBox->setText(backgroundErrorBox->text() + QStringLiteral("\n\n") + titleText
                                    + QStringLiteral(": ") + text);
        return;
    }
    backgroundErrorBox->setWindowTitle(titleText);
    backgroundErrorBox->setText(text);
    backgroundErrorBox->show();
}

void MainWindow::showAutoLinkErrors()
{
    qCDebug(lcApp) << "\nshowing errors\n";
    const QStringList titles = backgroundErrors.uniqueKeys();
    for (const QString& titleText : titles) {
        QString text;
        // The texts of one title in the order they came.
        const QStringList texts = backgroundErrors.values(titleText);
        for (auto it = texts.crbegin(); it != texts.crend(); ++it)
            text += QStringLiteral("\n%1\n").arg(*it);
        showErrorBox(titleText, text);
    }
    backgroundErrors.clear();
}

void MainWindow::changeViewMode()
{
    showIconView = thumbnailsAction->isChecked();
    contents->iconMode = showIconView;
    viewStack->setCurrentIndex(showIconView ? 1 : 0);
}

void MainWindow::linkToFilesToggled(bool linkOn)
{
    const QSignalBlocker blockExt(extAction);
    const QSignalBlocker blockInt(intAction);
    extAction->setChecked(linkOn);
    intAction->setChecked(!linkOn);
    FileAddWorker::setLinkToFiles(linkOn);
}

void MainWindow::editPreferences()
{
    PreferencesDialog dialog(nullptr);
    connect(&dialog, &PreferencesDialog::nodesSortTypeChanged, this, &MainWindow::updateSorting);
    connect(&dialog, &PreferencesDialog::autoLinkContinuously, TBtreeModel::instance,
            &TBtreeModel::autoLinkingTimeChanged);
    dialog.exec();
}

void MainWindow::updateSorting(SettingsKeys::NodeSortingType type)
{
    NodeSorterManager::setSortingType(type);
    tbView->setManualOrder(type == SettingsKeys::Manual);
    TBtreeModel::instance->setManualOrder(type == SettingsKeys::Manual);
    if (state == Database::OPEN)
        TBtreeModel::instance->reload();
}

void MainWindow::clearMessageIfIndicatorOfActivity()
{
    if (statusBar()->currentMessage().endsWith(QStringLiteral("...")))
        statusBar()->clearMessage();
}

void MainWindow::evaluateFileMenuItems(const QItemSelection&)
{
    const bool any = state == Database::OPEN && sharedDatabase && sharedDatabase->isOpen()
                     && listView->selectionModel() && listView->selectionModel()->hasSelection();
    // Extraction reads the database; the other file commands change it.
    const bool writable = any && !sharedDatabase->readOnly;
    for (QAction* action : fileSelectionActions)
        action->setEnabled(action == extractFilesAction ? any : writable);
    // Files are taken out of a node only while the files of a tag node are shown.
    if (!(TBtreeModel::currentNodeShown && TBtreeModel::currentTBnode()))
        removeFromNodeAction->setEnabled(false);
}

void MainWindow::setFileActionsEnabled(int bits)
{
    transferToInternalAction->setEnabled((bits & 1) != 0);
}

void MainWindow::evaluateTagMenuItems(const QItemSelection&)
{
    const bool any = tagList->selectionModel() && tagList->selectionModel()->hasSelection();
    const bool writable = state == Database::OPEN && sharedDatabase && !sharedDatabase->readOnly;
    for (QAction* action : tagSelectionActions)
        action->setEnabled(any && writable);
}

void MainWindow::refreshTagRelatedModels(const QModelIndex& index)
{
    tags->populateTags();
    TBtreeModel::refresh(index);
    groupBar->loadTabs();
    if (sharedDatabase && sharedDatabase->isOpen())
        trView->saveExpansionState();
    reloadRelationships();
}

void MainWindow::showLocateFiles(bool any)
{
    if (locateMissingFilesAction)
        locateMissingFilesAction->setEnabled(any);
}

void MainWindow::slotTagsANDOpenPressed()
{
    tagList->tagsOpened(true);
}

void MainWindow::slotTagsOROpenPressed()
{
    tagList->tagsOpened(false);
}

void MainWindow::updateLocalData(bool fullUpdate)
{
    if (!fullUpdate) {
        contents->reload();
        return;
    }
    // The expanded tag nodes, by parent node id (0 when the parent is no tag node) and node
    // id: the reload rebuilds the rows, and the user's open branches come back by these.
    QAbstractItemModel* model = tbView->model();
    const QModelIndex top = model ? model->index(0, 0) : QModelIndex();
    const auto pairOf = [](const QModelIndex& row) {
        const TBnode* parent = TBtreeModel::tbNodeAt(row.parent());
        return qMakePair(parent ? parent->nodeId() : id(0), TBtreeModel::tbNodeAt(row)->nodeId());
    };
    QSet<QPair<id, id>> expandedBrowsingNodes;
    std::function<void(const QModelIndex&)> remember = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex child = model->index(row, 0, parent);
            if (!tbView->isExpanded(child))
                continue;
            if (TBtreeModel::tbNodeAt(child))
                expandedBrowsingNodes.insert(pairOf(child));
            remember(child);
        }
    };
    if (top.isValid())
        remember(top);

    if (sharedDatabase && sharedDatabase->isServer()) {
        BrowsingTreeAdministrator* trees = BrowsingTreeAdministrator::instance();
        bool exists = true;
        if (trees->isBrowsingTreeExists(trees->currentBrowsingTreeId(), &exists) && !exists) {
            popups->showWarning(tr("Browsing tree error"),
                                tr("Selected browsing tree no longer exists.\nSelected default browsing tree."));
            trees->setBrowsingTreeId(BrowsingTreeAdministrator::defaultBrowsingTreeId());
            if (treeDialog)
                treeDialog->setSelectedBrowsingTree(BrowsingTreeAdministrator::defaultBrowsingTreeId());
            updateBrowsingTreeTitle();
        }
    }

    emit refreshAll(false);

    if (expandedBrowsingNodes.isEmpty())
        return;
    const QModelIndex reloadedTop = model->index(0, 0);
    std::function<void(const QModelIndex&)> expandAgain = [&](const QModelIndex& parent) {
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex child = model->index(row, 0, parent);
            if (TBtreeModel::tbNodeAt(child) && expandedBrowsingNodes.contains(pairOf(child)))
                tbView->expand(child);
            // Only open branches can hold a node to expand; closed ones are not read.
            if (tbView->isExpanded(child))
                expandAgain(child);
        }
    };
    if (reloadedTop.isValid())
        expandAgain(reloadedTop);
}

void MainWindow::showOperationStarted(const QString& text, FileAddWorker::OperationVisibility visibility)
{
    if (visibility != FileAddWorker::Visible)
        return;
    fileProgress->setTitle(text, true);
    fileProgress->setMaximumToPercent();
    fileProgress->progress(0);
}

void MainWindow::extractFiles()
{
    if (!sharedDatabase || !sharedDatabase->isOpen() || !listView->selectionModel()->hasSelection())
        return;
    QSettings settings;
    const QString folder =
        chooseFolder(this, tr("Extract to Directory"),
                     settings.value(QStringLiteral("MainWindow/lastExtractDir"), homeFolder()).toString());
    if (folder.isEmpty()) {
        qCDebug(lcApp) << "Extract dir is empty.";
        return;
    }
    settings.setValue(QStringLiteral("MainWindow/lastExtractDir"), folder + QLatin1Char('/'));
    listView->extractSelected(folder);
}

void MainWindow::locateMissingFiles()
{
    if (!sharedDatabase || !sharedDatabase->isOpen())
        return;
    const QSet<id> missing = MissingFiles::instance()->missingIDs();
    if (missing.isEmpty())
        return;
    FileLocationDialog dialog(idList(missing.begin(), missing.end()), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const idList remaining = dialog.remainingFileIds();
    if (!remaining.isEmpty())
        miscThread->deleteFiles(remaining, QStringLiteral("files"));
    contents->reload();
}

void MainWindow::notifyOfUpdatedFiles(const idList& updated, const DeletedFileRepresentations& deleted)
{
    if (updated.isEmpty() && deleted.isEmpty()) {
        qCDebug(lcApp) << "MainWindow::notifyOfUpdatedFiles(): Empty file list!";
        return;
    }
    if (!QSettings().value(QStringLiteral("PreferencesDialog/adviseOfModifiedFiles"), true).toBool())
        return;
    // The previous notice goes; it is deleted only once its own modal run has returned.
    if (modificationNotice) {
        modificationNotice->close();
        modificationNotice->deleteLater();
    }
    auto* notice = new FileModificationDialog(updated, deleted, this);
    modificationNotice = notice;
    notice->exec();
}

void MainWindow::updateBrowsingTreeTitle()
{
    if (!tbTreeDock)
        return;
    if (sharedDatabase && sharedDatabase->isServer())
        tbTreeDock->setWindowTitle(tr("Browsing Tree") + QStringLiteral(" - ")
                                   + BrowsingTreeAdministrator::instance()->browsingTreeName());
    else
        tbTreeDock->setWindowTitle(tr("Browsing Tree"));
}

// ---- Opening, creating and switching ----

void MainWindow::putFirstInRecent(const DBSpecifierLackingPassword& entry)
{
    if (entry.isNull)
        return;
    recentDatabases.removeAll(entry);
    recentDatabases.prepend(entry);
}

void MainWindow::updateRecentDatabases()
{
    if (sharedDatabase && sharedDatabase->isOpen() && sharedDatabase->isLocal()) {
        for (int i = recentDatabases.size() - 1; i >= 0; --i) {
            const DBSpecifierLackingPassword& entry = recentDatabases.at(i);
            if (entry.type == DBSpecifier::LocalFile && !QFileInfo(entry.path()).isFile())
                recentDatabases.removeAt(i);
        }
    }
    for (int i = 0; i < recentActions.size(); ++i) {
        QAction* action = recentActions.at(i);
        if (i < recentDatabases.size()) {
            const DBSpecifierLackingPassword& entry = recentDatabases.at(i);
            const QString name =
                entry.type == DBSpecifier::LocalFile ? QFileInfo(entry.path()).fileName() : entry.toString();
            action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(name));
            action->setData(QVariant::fromValue(entry));
            action->setVisible(true);
        } else {
            action->setVisible(false);
        }
    }
    if (recentSeparator)
        recentSeparator->setVisible(!recentDatabases.isEmpty());
}

void MainWindow::openRecentDatabase()
{
    QAction* action = qobject_cast<QAction*>(sender());
    if (!action || !action->data().canConvert<DBSpecifierLackingPassword>())
        return;
    const DBSpecifierLackingPassword entry = action->data().value<DBSpecifierLackingPassword>();
    if (entry.isNull)
        return;
    if (entry.type == DBSpecifier::RemoteServer) {
        const int known = connectedServerDetails.indexOf(entry.details());
        if (known >= 0) {
            if (!openRemoteDatabase(connectedServerDetails.at(known)))
                openRemoteDatabaseWithPrompt(entry.details());
        } else {
            openRemoteDatabaseWithPrompt(entry.details());
        }
        return;
    }
    openDatabase(DBSpecifier(entry.path()));
}

void MainWindow::newDatabase()
{
    saveBrowsingState();
    QSettings settings;
    QString path = chooseFile(this, tr("Create New Database"),
                              settings.value(QStringLiteral("MainWindow/lastDBdir"), homeFolder()).toString(),
                              QStringLiteral("*.tov"), true);
    if (path.isEmpty())
        return;
    settings.setValue(QStringLiteral("MainWindow/lastDBdir"), QFileInfo(path).absolutePath());
    if (!path.endsWith(QStringLiteral(".tov")))
        path += QStringLiteral(".tov");
    // A file that is already there is never taken for a new database.
    const int created = Database::createNewSQLiteDB(path);
    if (created != Database::OpenSuccess) {
        Prompter::instance()->warning(tr("Failed to create database"), Database::errorText(created), this);
        return;
    }
    if (Database::openAll(DBSpecifier(path))) {
        connectBrowsingTreeSignals();
        changeState(Database::OPEN);
        putFirstInRecent(DBSpecifierLackingPassword(path));
        updateRecentDatabases();
        title->clear();
        showAllFiles();
    } else {
        Prompter::instance()->warning(tr("Failed to open database"), tr("Failed to open new database."), this);
        changeState(Database::CLOSED);
    }
}

bool MainWindow::openLocalDatabaseWithPrompt()
{
    qCDebug(lcApp) << "MainWindow::openLocalDatabase()";
    const QString folder = QSettings().value(QStringLiteral("MainWindow/lastDBdir"), homeFolder()).toString();
    const QString path = chooseFile(this, tr("Open Database"), folder, QStringLiteral("*.tov"), false);
    if (path.isEmpty())
        return false;
    qCDebug(lcApp) << "Start folder" << folder << "chosen file" << path;
    if (openDatabase(DBSpecifier(path))) {
        enableActionsForState(Database::OPEN);
        return true;
    }
    // A file that is there has had its one box (or the user declined its upgrade).
    if (!QFileInfo(path).isFile())
        Prompter::instance()->warning(tr("Failed to Open Database"),
                                      tr("The selected database could not be opened successfully.") + QStringLiteral("\n\n")
                                          + Database::errorText(Database::DatabaseFileNotPresent),
                                      this);
    return false;
}

bool MainWindow::openDatabase(const DBSpecifier& specifier)
{
    if (specifier.type == DBSpecifier::LocalFile)
        return openLocalDatabase(specifier);
    if (specifier.type == DBSpecifier::RemoteServer)
        return connectToRemoteDatabase(specifier.details());
    return false;
}

void MainWindow::showOpenProblem(const QString& problem)
{
    Prompter::instance()->warning(tr("Failed to Open Database"),
                                  tr("The selected database could not be opened successfully.")
                                      + QStringLiteral("\n\n") + problem,
                                  this);
}

// Every way of opening a local database comes here (start-up and the command line through
// the delayed set-up, "Open", the recent list). The file is first read on a connection of
// its own, opened as the switch will open it, that writes nothing: a file that is not a
// database of this program, or cannot be read, gets one box saying why, and a database
// whose version is not current is upgraded only when the user agrees. Only then does every
// connection move to it; a refused database leaves the open one as it was.
bool MainWindow::openLocalDatabase(const DBSpecifier& specifier)
{
    if (specifier.type != DBSpecifier::LocalFile || !QFileInfo(specifier.path()).isFile())
        return false;
    const QString testName = QStringLiteral("temp");
    bool allowed = false;
    QString problem;
    {
        QSqlDatabase test = Database::addLocalConnection(testName, specifier.path());
        if (Database::openLocalConnection(test, &problem) == Database::OpenSuccess)
            allowed = checkDatabaseVersion(test);
        else
            qCDebug(lcApp) << "Could not open database connection" << problem;
        test.close();
    }
    QSqlDatabase::removeDatabase(testName);
    if (!problem.isEmpty())
        showOpenProblem(problem);
    if (!allowed)
        return false;
    QSettings().setValue(QStringLiteral("MainWindow/lastDBdir"), QFileInfo(specifier.path()).absolutePath());
    saveBrowsingState();
    const bool opened = Database::openAll(specifier);
    if (opened) {
        connectBrowsingTreeSignals();
        setViewsEnabled(true);
        putFirstInRecent(DBSpecifierLackingPassword(specifier));
        updateRecentDatabases();
        title->clear();
        showAllFiles();
        restoreBrowsingState();
        // The commands follow the database now open, after its checks.
        enableActionsForState(state);
    } else {
        changeState(Database::CLOSED);
        setWindowTitle(titleFor(nullptr));
        showOpenProblem(Database::errorText(Database::ErrorOpeningConnection));
    }
    return opened;
}

bool MainWindow::checkDatabaseVersion(QSqlDatabase connection)
{
    const bool readOnly = Database::isReadOnly(connection);
    if (!DataBaseUpdater::isVersionKnown(connection)) {
        Prompter::instance()->critical(tr("Error opening database"), tr("The database version is not supported"));
        return false;
    }
    if (!readOnly && DataBaseUpdater::isUpgradeNeeded(connection)) {
        const QMessageBox::StandardButton answer = Prompter::instance()->message(
            QMessageBox::Warning, tr("Upgrade database"),
            tr("The database was created with an earlier version of Tovik.") + QStringLiteral("\n")
                + tr("The file will be upgraded to the current version but will not be backward compatible."),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return false;
        DataBaseUpdater updater;
        if (updater.upgradeToCurrent(connection)) {
            Prompter::instance()->information(tr("Upgrade database"), tr("File upgraded successfully."));
            return true;
        }
        Prompter::instance()->warning(tr("Upgrade database"), tr("Problem occured while upgrading file."));
        return false;
    }
    return true;
}

void MainWindow::openRemoteDatabaseWithPrompt(const DBDetails& details)
{
    qCDebug(lcApp) << "MainWindow::openRemoteDatabase()";
    DBDetails current = details;
    for (;;) {
        current = promptForDetails(current);
        if (current.isNull)
            return;
        if (openRemoteDatabase(current))
            return;
    }
}

void MainWindow::openRemoteDatabaseWithPrompt()
{
    openRemoteDatabaseWithPrompt(DBDetails());
}

bool MainWindow::openRemoteDatabase(const DBDetails& details)
{
    if (details.isNull)
        return false;
    if (connectToRemoteDatabase(details)) {
        enableActionsForState(Database::OPEN);
        return true;
    }
    // The database that was open before the attempt stays as it was when the test
    // connection failed; only a failed switch leaves the program closed.
    Prompter::instance()->warning(tr("Failed to Connect to Database"),
                                  tr("Connection could not be made to the specified remote database."), this);
    return false;
}

bool MainWindow::openRemoteDatabase()
{
    return openRemoteDatabase(DBDetails());
}

bool MainWindow::connectToRemoteDatabase(const DBDetails& details)
{
    const QString testName = QStringLiteral("temp");
    bool allowed = false;
    {
        QSqlDatabase test = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), testName);
        test.setHostName(details.host);
        test.setPort(details.port);
        test.setDatabaseName(details.databaseName);
        test.setUserName(details.userName);
        test.setPassword(details.password);
        test.setConnectOptions(Database::serverConnectOptions());
        if (!test.open()) {
            qCDebug(lcApp) << "Could not open database connection " << "ERROR:" << test.lastError().text();
        } else {
            allowed = checkDatabaseVersion(test);
            test.close();
        }
    }
    QSqlDatabase::removeDatabase(testName);
    if (!allowed)
        return false;
    saveBrowsingState();
    if (!Database::openAll(DBSpecifier(details))) {
        changeState(Database::CLOSED);
        setWindowTitle(titleFor(nullptr));
        return false;
    }
    connectBrowsingTreeSignals();
    if (state != Database::OPEN)
        changeState(Database::OPEN);
    putFirstInRecent(DBSpecifierLackingPassword(details));
    connectedServerDetails.removeOne(details);
    connectedServerDetails.append(details);
    updateRecentDatabases();
    title->clear();
    showAllFiles();
    restoreBrowsingState();
    return true;
}

// ---- Per-database state ----

void MainWindow::showAllFiles()
{
    // A database opens on all of its files, unless its last tag is opened again after.
    tbView->openAllFilesNode();
}

QString MainWindow::databaseText() const
{
    return sharedDatabase ? sharedDatabase->getDBSpecifier().toString() : DBSpecifier().toString();
}

void MainWindow::saveBrowsingState()
{
    qCDebug(lcApp) << "MainWindow::saveBrowsingState()";
    if (!tags || !sharedDatabase || !sharedDatabase->isOpen())
        return;
    id value = 0;
    const QModelIndex current = tagProxy->mapToSource(tagList->currentIndex());
    if (Tag* tag = tags->tagAt(current)) {
        value = tag->id();
        qCDebug(lcApp) << "Selected tag in Tag Model: " << tag->data(Tag::Name).toString() << value;
    }
    QSettings().setValue(QStringLiteral("MainWindow/selectedTag_") + databaseText(), qulonglong(value));
    trView->saveExpansionState();
}

void MainWindow::restoreBrowsingState()
{
    qCDebug(lcApp) << "MainWindow::restoreBrowsingState()";
    if (!tags || !sharedDatabase || !sharedDatabase->isOpen())
        return;
    const id tag = QSettings().value(QStringLiteral("MainWindow/selectedTag_") + databaseText(), 0).toULongLong();
    if (tag != 0)
        tagList->openTags(idList{tag});
    trView->restoreExpansionState();
}

// ---- import of another local database or of a shell database

void MainWindow::importDatabase()
{
    runImport(false);
}

void MainWindow::importShell()
{
    runImport(true);
}

void MainWindow::runImport(bool shell)
{
    QSettings settings;
    const QString folder = settings.value(QStringLiteral("MainWindow/lastDBdir"), QDir::homePath()).toString();
    const QString path = chooseFile(this, shell ? tr("Import Shell") : tr("Import"), folder,
                                    shell ? QStringLiteral("*.tsh") : QStringLiteral("*.tov"), false);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return;
    if (!shell)
        settings.setValue(QStringLiteral("MainWindow/lastDBdir"), QFileInfo(path).absolutePath());
    const DatabaseContentsChoice choice = DatabaseContentsSelector::getChoice(QFileInfo(path), this, shell);
    if (!choice.source.isFile())
        return;
    if (shell)
        settings.setValue(QStringLiteral("MainWindow/lastDBdir"), QFileInfo(path).absolutePath());
    SQLiteImporter::registerWithWorker();
    if (!QMetaObject::invokeMethod(worker, shell ? "importShellDB" : "importSQLiteDB", Qt::QueuedConnection,
                                   Q_ARG(DatabaseContentsChoice, choice)))
        qCCritical(lcApp) << "The adding worker did not take the import.";
}

// ---- Folder links and browsing trees ----

void MainWindow::joinFolderLinks()
{
    // The files found in linked folders go to the worker, as links, in the background or
    // not as the preferences say.
    BrowsingHooks& hooks = browsingHooks();
    QPointer<FileAddWorker> adder(worker);
    hooks.adderState = [adder] { return adder ? adder->adderState() : AdderState::Busy; };
    hooks.addLinkedFiles = [adder](const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                                   bool background) {
        if (!adder)
            return;
        const FileAddWorker::OperationVisibility visibility =
            background ? FileAddWorker::Background : FileAddWorker::Visible;
        QMetaObject::invokeMethod(
            adder.data(), [adder, paths, index, target, visibility] {
                if (adder)
                    adder->addPathsToTarget(paths, index, target, visibility);
            },
            Qt::QueuedConnection);
    };
}

void MainWindow::addFolderLinkMenu(QMenu* menu)
{
    QMenu* links = menu->addMenu(tr("Auto Link To Folder"));
    connect(links->addAction(tr("Link")), &QAction::triggered, tbView, &TBtreeView::addAutoLink);
    connect(links->addAction(tr("View Path")), &QAction::triggered, tbView, &TBtreeView::viewAutoLinkPath);
    connect(links->addAction(tr("Remove")), &QAction::triggered, tbView, &TBtreeView::removeAutoLinkFromCurrentNode);
}

void MainWindow::checkLinkedFoldersAtLaunch()
{
    // An absent key reads false: a fresh installation checks no folder at launch until the
    // preferences have been saved once.
    const QString key = QStringLiteral("PreferencesDialog/checkAutoLinkWhenLaunched");
    if (state == Database::OPEN && QSettings().value(key, false).toBool())
        tbView->checkAllAutoLinks();
}

void MainWindow::joinBrowsingTreeDialog()
{
    treeDialog = new BrowsingTreeDialog(this);
    BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
    connect(treeDialog, &BrowsingTreeDialog::browsingTreeSelected, admin, &BrowsingTreeAdministrator::setBrowsingTreeId);
    connect(treeDialog, &BrowsingTreeDialog::showError, popups, &PopupMessager::showWarning);
    for (QAction* action : qAsConst(browsingTreeDialogActions)) {
        connect(action, &QAction::triggered, treeDialog, &QDialog::exec);
        action->setVisible(false);
    }
}
