#pragma once

#include <QPointer>

#include "database/databaseswitchobserver.h"

class BackgroundThreads;
class QWidget;
class TagGroupBar;
class TBtreeView;

// What the window does around every switch of the databases. Before it: the state of the
// database being left is kept and nothing reads it any longer (background work, folder
// checks, the modification checker, the index builder stop). After it: the title, the tag
// groups and the open node follow the database now open.
class WindowSwitchObserver : public DatabaseSwitchObserver
{
public:
    WindowSwitchObserver(QWidget* window, BackgroundThreads* threads);

    // The views that follow a switch; none before they are made.
    void setViews(TagGroupBar* groupBar, TBtreeView* tree);

    void beforeSwitch() override;
    void afterSwitch() override;

private:
    QWidget* window;
    BackgroundThreads* threads;
    QPointer<TagGroupBar> groupBar;
    QPointer<TBtreeView> tree;
};
