#pragma once

#include <QObject>
#include <QPointer>

class BrowsingTreeDialog;
class ContentsModel;
class PopupMessager;
class TBtreeView;
class TitleWidget;

// The reload of the views after another user changed a server database (found by the
// check before an edit, or by the periodic look at the server). The views are read again,
// and what the user was looking at comes back as it is now: the open branches of the
// browsing tree, the open node with its title and files, the browsing tree shown. What is
// gone is said to be gone, and all files are shown in its place.
class LocalDataReload : public QObject
{
    Q_OBJECT
public:
    struct Views {
        TBtreeView* tree = nullptr;
        TitleWidget* title = nullptr;
        ContentsModel* contents = nullptr;
        PopupMessager* popups = nullptr;
        BrowsingTreeDialog* treeDialog = nullptr;
    };
    LocalDataReload(const Views& views, QObject* parent = nullptr);

public slots:
    // fullUpdate false: only the files shown are read again.
    void reload(bool fullUpdate);

signals:
    // Every model reads the database again (the window's refresh of all views).
    void reloadAll(bool differentDatabase);
    // The browsing tree shown is another one now.
    void browsingTreeChanged();

private:
    // The browsing tree shown, when another user has deleted it, gives way to the default one.
    void followBrowsingTree();

    TBtreeView* tree;
    TitleWidget* title;
    ContentsModel* contents;
    PopupMessager* popups;
    QPointer<BrowsingTreeDialog> treeDialog;
};
