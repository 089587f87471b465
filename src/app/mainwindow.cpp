#include "app/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include "app/backgroundthreads.h"
#include "app/browsingstate.h"
#include "app/externalfilemodel.h"
#include "app/externalfileview.h"
#include "app/filecommands.h"
#include "app/helpwindow.h"
#include "app/localdatareload.h"
#include "app/mainmenus.h"
#include "app/operationgate.h"
#include "app/operationnotices.h"
#include "app/platformdialogs.h"
#include "app/popupmessager.h"
#include "app/programexit.h"
#include "app/startup.h"
#include "app/windowswitchobserver.h"
#include "app/workerfolderlinks.h"
#include "browsing/browsingtreeadministrator.h"
#include "browsing/browsingtreedialog.h"
#include "browsing/nodesortermanager.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "browsing/trmodel.h"
#include "browsing/trview.h"
#include "database/databasemodificationmanager.h"
#include "database/indexbuilder.h"
#include "database/queryerrorevent.h"
#include "database/settingscache.h"
#include "fileops/filemodificationchecker.h"
#include "fileops/fileoperationprogress.h"
#include "fileops/miscoperationthread.h"
#include "files/contentsmodel.h"
#include "files/iconview.h"
#include "files/interactionstate.h"
#include "files/listview.h"
#include "files/metadatabox.h"
#include "files/sorter.h"
#include "importexport/exportstarter.h"
#include "platform/applog.h"
#include "platform/prompter.h"
#include "tags/fileviewlinks.h"
#include "tags/taggroupbar.h"
#include "tags/tagmodel.h"
#include "tags/tagview.h"
#include "tags/titlewidget.h"

MainWindow::MainWindow(WindowDialogs* givenDialogs) : QMainWindow(nullptr), dialogs(givenDialogs)
{
    if (!dialogs) {
        ownDialogs = std::make_unique<PlatformDialogs>();
        dialogs = ownDialogs.get();
    }
    worker = new FileAddWorker(nullptr);
    folderLinks = std::make_unique<WorkerFolderLinks>(worker);
    interaction = new InteractionState(this);
    // The one progress dialog of long operations: made first, the operation thread joins it.
    fileProgress = new FileOperationProgress(this);
    fileProgress->hide();
    miscThread = new MiscOperationThread(this);
    threads.setOperationThread(miscThread, [thread = miscThread] { thread->stop(); });

    qCDebug(lcApp) << "MainWindow constructor.";
    BrowsingTreeAdministrator::instance()->setFileAddWorker(worker);
    flows = new DatabaseFlows(dialogs, this, this);
    browsing = new BrowsingState(this);
    files = new FileCommands(this, dialogs);
    notices = new OperationNotices(worker, fileProgress, this);
    connect(miscThread, &MiscOperationThread::updatedFiles, notices, &OperationNotices::notifyOfUpdatedFiles);
    connect(miscThread, &MiscOperationThread::databaseCreationWarning, notices,
            &OperationNotices::databaseCreationWarning);
    connect(miscThread, &MiscOperationThread::extractionEnded, notices, &OperationNotices::showOperationEnded);
    flows->setOperationThread(miscThread);
    joinDatabaseFlows();

    workerThread = new QThread();
    workerThread->setObjectName(QStringLiteral("fileAddWorker"));
    qCDebug(lcApp) << "State of fileAddWorker is " << worker->getState();
    worker->moveToThread(workerThread);
    workerThread->start(QThread::InheritPriority);

    // The worker and the progress dialog.
    connect(worker, &FileAddWorker::operationStarting, notices, &OperationNotices::showOperationStarted);
    connect(worker, &FileAddWorker::finishedEntireOperation, fileProgress, &QDialog::hide);
    connect(worker, &FileAddWorker::progress, fileProgress, &FileOperationProgress::progress);
    connect(worker, &FileAddWorker::prepareProgressBar, fileProgress, &FileOperationProgress::setMaximumToPercent);
    connect(worker, &FileAddWorker::doingSomething, fileProgress, &FileOperationProgress::doingSomething);
    connect(fileProgress, &FileOperationProgress::canceled, worker, qOverload<>(&FileAddWorker::sendStop),
            Qt::DirectConnection);
    connect(worker, &FileAddWorker::duplicatesReady, notices, &OperationNotices::promptAboutDuplicates,
            Qt::QueuedConnection);

    statusBar();

    menus = new MainMenus(this, flows);

    // While the progress dialog shows, the window takes no input but its close and Exit.
    gate = new OperationGate(fileProgress, nullptr, this);
    qApp->installEventFilter(gate);
    // A close asked during an operation comes back once the operation has ended.
    connect(worker, &FileAddWorker::operationEnded, this, &MainWindow::closeOnceOperationsEnded, Qt::QueuedConnection);
    connect(miscThread, &QThread::finished, this, &MainWindow::closeOnceOperationsEnded, Qt::QueuedConnection);

    QTimer::singleShot(0, this, &MainWindow::delayedSetup);
    qApp->installEventFilter(this);

    popups = new PopupMessager(this);
    connect(DatabaseModificationManager::instance(), &DatabaseModificationManager::showWarning, popups,
            &PopupMessager::showTempWarning);
    connect(BrowsingTreeAdministrator::instance(), &BrowsingTreeAdministrator::browsingTreeDuplicated, popups,
            &PopupMessager::showBrowsingTreeDuplicated);
    connect(BrowsingTreeAdministrator::instance(), &BrowsingTreeAdministrator::browsingTreeNameChanged, this,
            &MainWindow::updateBrowsingTreeTitle);

    switchObserver = std::make_unique<WindowSwitchObserver>(this, &threads);
    flows->setSwitchObserver(switchObserver.get());
}

void MainWindow::joinDatabaseFlows()
{
    connect(flows, &DatabaseFlows::stateChanged, this, &MainWindow::changeState);
    connect(flows, &DatabaseFlows::leavingDatabase, browsing, &BrowsingState::save);
    connect(flows, &DatabaseFlows::disconnecting, this, [this] { groupBar->saveTabOrder(); });
    connect(flows, &DatabaseFlows::titleChanged, this, &QWidget::setWindowTitle);
    connect(flows, &DatabaseFlows::viewsEnabledChanged, this, &MainWindow::setViewsEnabled);
    connect(flows, &DatabaseFlows::showDatabase, this, [this](bool restoreBrowsing) {
        title->clear();
        // A database opens on all of its files, unless its last tag is opened again after.
        tbView->openAllFilesNode();
        if (restoreBrowsing)
            browsing->restore();
    });
    connect(flows, &DatabaseFlows::databaseClosed, this, [this] {
        emit clearAllViews();
        setViewsEnabled(false);
    });
    connect(flows, &DatabaseFlows::connectionLost, this, [this] {
        worker->stopOnLostConnection();
        miscThread->stop();
        fileProgress->hide();
    });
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
        // The window is hidden by now when it was closed: its docks count as they were then.
        if (externalFileDockShownAtClose >= 0)
            settings.setValue(QStringLiteral("MainWindow/externalFileDockShown"), externalFileDockShownAtClose == 1);
        else if (externalFileDock)
            settings.setValue(QStringLiteral("MainWindow/externalFileDockShown"), externalFileDock->isVisible());
        menus->saveSettings(settings);
    }
    browsing->save();

    IndexBuilder::instance()->stop();
    // A running add keeps what it did so far and ends at its next check; a request still
    // queued starts nothing. Its end (the commit of what it stored) is queued on its thread
    // behind the stop: it runs before the thread's loop is left, which would otherwise drop
    // it and roll the stored files back.
    worker->endOperations();
    QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection);
    workerThread->quit();
    workerThread->wait();
    delete workerThread;
    delete worker;
    threads.setOperationThread(nullptr, {});
    miscThread->stop();
    miscThread->wait();
    flows->setSwitchObserver(nullptr);
    if (tbView)
        tbView->setFolderLinkHost(nullptr);
    // The children go after this point; none of them may reach the half-destroyed window.
    if (contents)
        disconnect(contents, nullptr, this, nullptr);
    disconnect(flows, nullptr, this, nullptr);
    if (sharedDatabase)
        disconnect(sharedDatabase, nullptr, flows, nullptr);
}

bool MainWindow::operationRunning() const
{
    const FileModificationChecker* checker = sharedFileModificationChecker;
    return worker->getState() != FileAddWorker::Ready || miscThread->busy() || (checker && checker->isChecking());
}

bool MainWindow::stopOperationsForClosing()
{
    if (!closingAfterOperations) {
        // The end of a stopped extraction is not told: the program is ending.
        disconnect(miscThread, &MiscOperationThread::extractionEnded, notices, nullptr);
    }
    // Nothing starts from now on (a request that a closed question lets through included);
    // what runs ends at its next safe point: an add, import or transfer keeps the files
    // stored whole so far, an extraction the files written whole, a deletion the files
    // deleted whole, an export writes nothing, a check drops what it found.
    miscThread->endOperations();
    worker->endOperations();
    if (FileModificationChecker* checker = sharedFileModificationChecker) {
        connect(checker, &FileModificationChecker::cycleFinished, this, &MainWindow::closeOnceOperationsEnded,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        checker->stopChecking();
    }
    return !operationRunning();
}

void MainWindow::closeOnceOperationsEnded()
{
    // Asked again: what started meanwhile (a check of files shown anew) is stopped too.
    if (closingAfterOperations)
        close();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!stopOperationsForClosing()) {
        // The window stays, its events running, until the operations have ended; each end
        // comes back here through closeOnceOperationsEnded.
        qCDebug(lcApp) << "Closing: waiting for the running operations to stop.";
        if (!closingAfterOperations && fileProgress->isVisible())
            fileProgress->doingSomething(tr("Stopping..."));
        closingAfterOperations = true;
        event->ignore();
        return;
    }
    closingAfterOperations = false;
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
    // The program ends with its window, also when a box or an open still runs.
    if (event->isAccepted())
        ProgramExit::ask();
}

void MainWindow::initialise()
{
    createViews();
    browsing->setViews(tagList, trView);
    switchObserver->setViews(groupBar, tbView);
    createDocks();
    restoreHeaderStates();

    title = new TitleWidget(this);
    connect(tbView, &TBtreeView::currentTagRequirements, title, qOverload<listPair>(&TitleWidget::setRequirements));
    connect(tbView, &TBtreeView::currentNodeDescription, title, qOverload<QString>(&TitleWidget::setRequirements));
    connect(tagList, &TagView::currentTagRequirements, title,
            qOverload<listPair, listPair>(&TitleWidget::setRequirements));
    connect(title, &TitleWidget::tagRequirementsChanged, tags, &TagModel::updateDTags);
    connect(title, &TitleWidget::showContents, contents, &ContentsModel::showTagContents);
    // A tag edited in place changes its whole row: the title names the tags anew. (The marks
    // of opened tags repaint a single cell and leave the title alone.)
    connect(tags, &QAbstractItemModel::dataChanged, title, [this](const QModelIndex& from, const QModelIndex& to) {
        if (from.column() == 0 && to.column() > 0)
            title->refreshNames();
    });
    // The contents model asks the browsing tree for the open node's query and its tag
    // queries, and the tag side for what its file operations need; files dropped on the
    // views get the tags of the title bar.
    contents->setQuerySource(BrowsingTreeAdministrator::instance()->tbTreeModel());
    contents->setTagActions(new FileViewLinks(title, contents));

    QWidget* central = new QWidget(this);
    QVBoxLayout* layout = new QVBoxLayout(central);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(title);
    layout->addWidget(viewStack);
    setCentralWidget(central);

    menus->build();
    gate->setExitAction(menus->exitCommand());
    joinBrowsingTreeDialog();
    reloader = new LocalDataReload({tbView, title, tags, contents, popups, treeDialog}, this);
    connect(reloader, &LocalDataReload::reloadAll, this, &MainWindow::refreshAll);
    connect(reloader, &LocalDataReload::browsingTreeChanged, this, &MainWindow::updateBrowsingTreeTitle);
    auto* starter = new ExportStarter(miscThread, this);
    ExportOptions::install(starter);
    connect(iconView, &IconView::exportRequested, starter, &ExportStarter::startExport);
    connect(tagList, &TagView::exportRequested, starter, &ExportStarter::startExport);
    connect(tbView, &TBtreeView::exportRequested, starter, &ExportStarter::startExport);

    // Queued: the check before an edit can find another user's change from inside an item
    // view's commit, where neither a reload of the rows nor a box may run.
    connect(DatabaseModificationManager::instance(), &DatabaseModificationManager::updateData, this,
            &MainWindow::updateLocalData, Qt::QueuedConnection);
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
    menus->placeTagFilterBar();

    setWindowTitle(DatabaseFlows::titleFor(sharedDatabase));
    browsing->restore();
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
    tbView->setFolderLinkHost(folderLinks.get());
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
    connect(trView, &TRview::tagRelationshipNotAllowed, this, &MainWindow::showTagRelationshipNotAllowed);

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
    connect(tagList, &TagView::showContents, contents, &ContentsModel::showTagContentsWithLogicalOperator);
    connect(contents, &ContentsModel::error, notices, &OperationNotices::showError);
    connect(contents, &ContentsModel::addFilesUnderCurrent, files, &FileCommands::addFilesUnderCurrent);
    // The records of an add enter the file cache, their one owner, and the new files show
    // at once where the contents query selects them.
    connect(worker, &FileAddWorker::manipulatedFiles, contents, &ContentsModel::showManipulatedFiles);
    connect(worker, &FileAddWorker::finishedEntireOperation, notices, &OperationNotices::showAutoLinkErrors);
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
    connect(worker, &FileAddWorker::operationReport, notices, &OperationNotices::showOperationEnded);
    // New links change the tags' file counts and the files shown.
    connect(worker, &FileAddWorker::manipulatedFiles, tags, &TagModel::invalidateFileCounts);
    connect(worker, &FileAddWorker::finishedEntireOperation, this, [this] {
        tags->invalidateFileCounts();
        contents->reload();
    });

    sorter = new Sorter(this);
    sorter->setSourceModel(contents);
    sorter->setDynamicSortFilter(true);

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
    metaBox->followSelection(listView->selectionModel());
    connect(TBtreeModel::instance, &TBtreeModel::filesNowHaveTags, this, [](const idList& files) {
        ContentsModel::staticRefreshVisibility(files);
        MetaDataBox::staticUpdate();
    });
    // Paths known to change links repaint the tags' file counts at once (any other change
    // shows when the list is next painted).
    connect(TBtreeModel::instance, &TBtreeModel::filesNowHaveTags, tags, &TagModel::invalidateFileCounts);
    connect(contents, &ContentsModel::fileTagsChanged, tags, &TagModel::invalidateFileCounts);
    connect(miscThread, &FileOperationThread::reloadFiles, tags, &TagModel::invalidateFileCounts);

    // Extraction, deletion, opening of internal files and updates run on the operation thread.
    connect(miscThread, &FileOperationThread::error, contents, &ContentsModel::error);
    connect(miscThread, &FileOperationThread::reloadFiles, contents, qOverload<>(&ContentsModel::reload));
    connect(miscThread, &MiscOperationThread::removeDeletedFiles, contents, &ContentsModel::removeDeletedFiles);
    connect(contents, &ContentsModel::deleteFilesRequested, miscThread, &MiscOperationThread::deleteFiles);
    connect(contents, &ContentsModel::extractFilesRequested, miscThread, &MiscOperationThread::extractShownFiles);
    connect(contents, &ContentsModel::externaliseFilesRequested, miscThread, &MiscOperationThread::externaliseFiles);
    connect(iconView, &IconView::openDatabaseFileRequested, miscThread, &MiscOperationThread::openDatabaseFile);
    connect(iconView, &IconView::extract, files, &FileCommands::extractFiles);
    connect(listView, &ListView::extract, files, &FileCommands::extractFiles);
    connect(iconView, &IconView::locateMissingFiles, files, &FileCommands::locateMissingFiles);
    connect(listView, &ListView::locateMissingFiles, files, &FileCommands::locateMissingFiles);
    if (FileModificationChecker* checker = sharedFileModificationChecker) {
        connect(contents, &ContentsModel::resultsShown, checker, &FileModificationChecker::checkFiles);
        connect(checker, &FileModificationChecker::modified, miscThread, &MiscOperationThread::updateFromExternalFiles);
        connect(checker, &FileModificationChecker::relocated, contents, &ContentsModel::updateFiles);
        connect(checker, &FileModificationChecker::error, notices, &OperationNotices::showError);
    }

    connect(listView, qOverload<QString>(&ListView::showFileViewStatus), statusBar(),
            [this](const QString& text) { statusBar()->showMessage(text); });

    externalFileModel = new ExternalFileModel(this);
    externalFileModel->setRootPath(QDir::homePath());
    externalFileProxy = new QSortFilterProxyModel(this);
    externalFileProxy->setSourceModel(externalFileModel);
    externalFileView = new ExternalFileView(this);
    externalFileView->setModel(externalFileProxy);
    // The tree starts at the home folder.
    externalFileView->setRootIndex(externalFileProxy->mapFromSource(externalFileModel->index(QDir::homePath())));
    externalFileView->header()->resizeSection(0, 400);

    viewStack = new QStackedWidget(this);
    viewStack->addWidget(listView);
    viewStack->addWidget(iconView);

    showIconView = QSettings().value(QStringLiteral("MainWindow/showIconView"), true).toBool();
    contents->iconMode = showIconView;
    menus->setThumbnailMode(showIconView);
    viewStack->setCurrentIndex(showIconView ? 1 : 0);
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
    // A new tag is made in the tag list: a hidden list comes into view first.
    connect(tagList, &QTCview::openTagsDock, tagDock, [this] {
        tagDock->show();
        tagDock->raise();
    });
    tbTreeDock = makeDock(tr("Browsing Tree"), QStringLiteral("tbTreeDock"), tbView);

    trDock = makeDock(tr("Tag Relationships"), QStringLiteral("trDock"), trView);

    metaDataDock = makeDock(tr("MetaData"), QStringLiteral("metaDataDock"), metaBox);
    externalFileDock = makeDock(tr("External Files"), QStringLiteral("externalFileDock"), externalFileView);

    setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    arrangeDocks();
    addDockWidget(Qt::RightDockWidgetArea, metaDataDock);
    tbTreeDock->raise();
}

void MainWindow::arrangeDocks()
{
    addDockWidget(Qt::LeftDockWidgetArea, tagDock);
    splitDockWidget(tagDock, trDock, Qt::Horizontal);
    splitDockWidget(trDock, metaDataDock, Qt::Vertical);
    tabifyDockWidget(trDock, tbTreeDock);
    addDockWidget(Qt::BottomDockWidgetArea, externalFileDock);
}

void MainWindow::restoreDocks()
{
    for (QDockWidget* dock : {tagDock, tbTreeDock, trDock, externalFileDock, metaDataDock})
        dock->show();
}

void MainWindow::fixDockLayout()
{
    // Every dock is taken out, arranged again and shown (the MetaData dock stays under the
    // relationships, where the first start moves it to the right).
    for (QDockWidget* dock : {metaDataDock, tagDock, tbTreeDock, trDock, externalFileDock}) {
        dock->setFloating(false);
        removeDockWidget(dock);
    }
    arrangeDocks();
    restoreDocks();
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

void MainWindow::reloadRelationships()
{
    trModel->reload();
    if (sharedDatabase && sharedDatabase->isOpen())
        trView->restoreExpansionState();
}

void MainWindow::setViewsEnabled(bool enabled)
{
    for (QWidget* w : {static_cast<QWidget*>(trView), static_cast<QWidget*>(tbView), static_cast<QWidget*>(tagList),
                       static_cast<QWidget*>(iconView), static_cast<QWidget*>(listView),
                       static_cast<QWidget*>(groupBar)}) {
        if (w)
            w->setEnabled(enabled);
    }
}

void MainWindow::showTagRelationshipNotAllowed()
{
    Prompter::instance()->warning(tr("Error creating tag relationship"), tr("This is an illegal tag relationship."),
                                  this);
}

void MainWindow::changeState(Database::ConnectionState newState)
{
    menus->enableActionsForState(newState);
    if (newState == Database::CLOSED) {
        setViewsEnabled(false);
        emit clearAllViews();
        if (title)
            title->clear();
        if (tbTreeDock)
            tbTreeDock->setWindowTitle(tr("Browsing Tree"));
        if (sharedFileModificationChecker)
            sharedFileModificationChecker->stopChecking();
        IndexBuilder::instance()->stop();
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

void MainWindow::delayedSetup()
{
    setUp = true;
    if (!sharedDatabase)
        return;
    if (sharedDatabase->getDBSpecifier().isNull)
        return;
    flows->openStartDatabase();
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
        flows->openLocalDatabaseWithPrompt();
        qApp->installEventFilter(this);
    } else {
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    return true;
}

void MainWindow::fileSearch()
{
    qCDebug(lcApp) << "\nsearch\n";
    const QString text = fileSearchLine() ? fileSearchLine()->text() : QString();
    if (text.isEmpty())
        return;
    contents->searchFiles(text);
    TBtreeModel::refreshCurrentNode();
    tags->clearOpenedTags();
    // The title tells what is shown, and files dropped now get no tags of an earlier node.
    if (title)
        title->setRequirements(tr("Search: %1").arg(text.toHtmlEscaped()));
}

void MainWindow::changeViewMode()
{
    showIconView = menus->showsThumbnails();
    contents->iconMode = showIconView;
    viewStack->setCurrentIndex(showIconView ? 1 : 0);
}

void MainWindow::clearMessageIfIndicatorOfActivity()
{
    // Only the contents model's own word for a running query: what the views wrote since stays.
    if (statusBar()->currentMessage() == QLatin1String("Querying..."))
        statusBar()->clearMessage();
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

void MainWindow::updateLocalData(bool fullUpdate)
{
    if (reloader)
        reloader->reload(fullUpdate);
}

void MainWindow::updateBrowsingTreeTitle()
{
    if (!tbTreeDock)
        return;
    // Only a server database holds several trees, and so names the one shown.
    const QString name = BrowsingTreeAdministrator::instance()->browsingTreeName();
    tbTreeDock->setWindowTitle(name.isEmpty() ? tr("Browsing Tree") : tr("Browsing Tree: ") + name);
}

// ---- Folder links and browsing trees ----

void MainWindow::checkLinkedFoldersAtLaunch()
{
    // Asked for at launch, or linking continuously: the links do not check on their own when
    // they are loaded, and files may have come while the program was closed. An absent key
    // reads false: a fresh installation checks no folder at launch until the preferences
    // have been saved once.
    const QSettings settings;
    const bool check = settings.value(QStringLiteral("PreferencesDialog/checkAutoLinkWhenLaunched")).toBool()
                       || settings.value(QStringLiteral("PreferencesDialog/autoLinkContinuously")).toBool();
    if (flows->connectionState() == Database::OPEN && check)
        tbView->checkAllAutoLinks();
}

void MainWindow::joinBrowsingTreeDialog()
{
    treeDialog = new BrowsingTreeDialog(this);
    BrowsingTreeAdministrator* admin = BrowsingTreeAdministrator::instance();
    connect(treeDialog, &BrowsingTreeDialog::browsingTreeSelected, admin, &BrowsingTreeAdministrator::setBrowsingTreeId);
    connect(treeDialog, &BrowsingTreeDialog::showError, popups, &PopupMessager::showWarning);
    for (QAction* action : menus->browsingTreeDialogActions()) {
        connect(action, &QAction::triggered, treeDialog, &QDialog::exec);
        action->setVisible(false);
    }
}

QList<QAction*> MainWindow::recentDatabaseActions() const
{
    return menus->recentDatabaseActions();
}

QLineEdit* MainWindow::fileSearchLine() const
{
    return menus->fileSearchLine();
}

void MainWindow::addFiles()
{
    files->addFiles();
}

void MainWindow::showTags()
{
    files->showTags();
}

void MainWindow::showError(const QString& title, const QString& text)
{
    notices->showError(title, text);
}

QMessageBox* MainWindow::backgroundErrorMessageBox() const
{
    return notices->messageBox();
}

void MainWindow::showQuickStart()
{
    menus->showQuickStart();
}

void MainWindow::notifyOfUpdatedFiles(const idList& updated, const DeletedFileRepresentations& deleted)
{
    notices->notifyOfUpdatedFiles(updated, deleted);
}

FileModificationDialog* MainWindow::updatedFilesNotice() const
{
    return notices->updatedFilesNotice();
}
