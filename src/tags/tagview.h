#pragma once

#include <QPoint>
#include <QPointer>

#include "database/types.h"
#include "files/fileexportrequest.h"
#include "files/interactionstate.h"
#include "tags/qtcview.h"

class QAction;
class QMenu;
class TagModel;
class TBtreeView;

// The tag list of the tag dock: creates tags in place, renames, deletes and groups them,
// opens them with AND or OR, exports them, and takes part in tag drag and drop.
class TagView : public QTCview
{
    Q_OBJECT
public:
    using QTCview::edit;
    // treeView: the browsing-tree view; fileAddWorker: the object whose "addFiles" slot
    // takes files dropped from the file system.
    TagView(QWidget* parent, TBtreeView* treeView, QObject* fileAddWorker);
    ~TagView() override;

    static TagView* instance;

    void openTags(const idList& ids);
    idList selectedTagIds() const;
    void resort();
    TagModel* tagModel() const;
    bool isDTagsMode() const { return dTagsMode; }
    // The window's interaction state: the view follows its edit mode, sets it in
    // setEditMode() and records itself there when it gets the focus.
    void setInteractionState(InteractionState* state);
    // The context menu for the row under pos (viewport coordinates); the caller owns it.
    // Null on a read-only database.
    QMenu* buildContextMenu(const QPoint& pos);

signals:
    void showContents(idList allOf, idList anyOf);
    void currentTagRequirements(listPair allOf, listPair anyOf);
    void multipleTagsSelected(bool multiple);
    void needToShowAllTagsTab();
    // An export that the user completed (options and target); the main window runs it.
    void exportRequested(const FileExportRequest& request);

public slots:
    void assignTagGroupsToSelection();
    void slotAddNewTag();
    void setEditMode(bool on);
    void deleteSelected();
    void renameCurrentTag();
    void removeFromSelection(const QModelIndex& parent, int start, int end);
    void exportTags();
    void exportDatabase(bool shell);
    void exportDatabase();
    void exportShell();
    void exportCSV();
    void tagsOpened(bool andOperator);
    void tagsOpened();
    void tagsOpened(idList ids);
    void evaluateSelection();
    void execContextMenuForHeaderView(const QPoint& position);
    void showDTags();
    void showAllTags();
    void slotCurrentGroupChanged(id group);

public:
    // The list scrolls to rows, never sideways away from the names: a row brought into
    // sight (the tag under a drag, a clicked cell, a new row) is shown by its name's cell.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

private slots:
    void tagOpened(const QModelIndex& index);
    void setOtherColumnsHidden(bool hide);
    void followEditMode(bool on);

protected:
    void showDuplicateWarning() override;
    // Stores the edited text; a name that someone else stored meanwhile is told as a duplicate.
    void commitData(QWidget* editor) override;
    bool isDuplicate(const QString& name) override;
    void deleteEdited() override;
    QModelIndex createRow() override;

    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The editor whose name was refused as taken by another program.
    QPointer<QWidget> refusedEditor;
    QModelIndex toSource(const QModelIndex& index) const;
    QModelIndex fromSource(const QModelIndex& index) const;
    QModelIndexList selectedSourceIndexes() const;
    // The ids of the selected rows of column 0 in the order of the selection model.
    idList selectedRowIds() const;
    // The files of the opened tags.
    idList openedTagsFiles() const;
    // Asks for the target of the request's kind, refuses the open database and hands the
    // request on; false when nothing was started.
    bool finishExport(FileExportRequest& request);

    QPoint pressPosition;
    QAction* renameAction;
    TBtreeView* treeView;
    bool dTagsMode = false;
    QObject* fileAddWorker;
    QPointer<InteractionState> interaction;
    // Follows the interaction state's edit mode (the base class reads it).
    bool editModeOn = false;
};
