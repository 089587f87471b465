#include "app/windowswitchobserver.h"

#include <QWidget>

#include "app/backgroundthreads.h"
#include "app/databaseflows.h"
#include "browsing/tbtreemodel.h"
#include "browsing/tbtreeview.h"
#include "database/database.h"
#include "database/indexbuilder.h"
#include "fileops/filemodificationchecker.h"
#include "tags/taggroupbar.h"

WindowSwitchObserver::WindowSwitchObserver(QWidget* window, BackgroundThreads* threads)
    : window(window), threads(threads)
{
}

void WindowSwitchObserver::setViews(TagGroupBar* bar, TBtreeView* view)
{
    groupBar = bar;
    tree = view;
}

void WindowSwitchObserver::beforeSwitch()
{
    // The tab order belongs to the database being left: kept while it is still open.
    if (groupBar && sharedDatabase && sharedDatabase->isOpen())
        groupBar->saveTabOrder();
    // Nothing may read the old database while every connection moves.
    threads->stopAllBackgroundThreads();
    if (tree)
        tree->stopFolderChecks();
    if (sharedFileModificationChecker)
        sharedFileModificationChecker->stopChecking();
    // An index still being built for the database left is built at its next opening.
    IndexBuilder::instance()->stop();
}

void WindowSwitchObserver::afterSwitch()
{
    window->setWindowTitle(DatabaseFlows::titleFor(sharedDatabase));
    if (groupBar)
        groupBar->loadTabs();
    TBtreeModel::refreshCurrentNode();
}
