#pragma once

#include <QObject>
#include <QHash>
#include <QPointer>

#include "database/types.h"

class BrowsingTreeDialog;
class ContentsModel;
class PopupMessager;
class TagModel;
class TBtreeView;
class TitleWidget;

// The reload of the views after another user changed a server database (found by the
// check before an edit, or by the periodic look at the server). The views are read again,
// and what the user was looking at comes back as it is now: the open branches of the
// browsing tree, the open node with its title and files, or the tags opened from the tag
// list, the browsing tree shown. What is gone is said to be gone, and all files are shown in
// its place.
class LocalDataReload : public QObject
{
    Q_OBJECT
public:
    struct Views {
        TBtreeView* tree = nullptr;
        TitleWidget* title = nullptr;
        TagModel* tags = nullptr;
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
    // The tags opened by hand (no node open): those that another user deleted are named,
    // and all files are shown instead. openNames holds the names they had before the reload.
    void followOpenedTags(const idList& opened, const QHash<id, QString>& openNames);

    TBtreeView* tree;
    TitleWidget* title;
    TagModel* tags;
    ContentsModel* contents;
    PopupMessager* popups;
    QPointer<BrowsingTreeDialog> treeDialog;
};
