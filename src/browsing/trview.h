#pragma once

#include <QTreeView>

#include "database/types.h"

class TRmodel;

// The tree view in which the user builds the tag-relationship forest: tags dropped on the
// empty area become new trees, tags dropped on a node become its children; the Delete key
// and the context menu delete a node with its subtree. The expansion state is kept per
// database in the settings, keyed by relationship path.
class TRview : public QTreeView
{
    Q_OBJECT
public:
    explicit TRview(QWidget* parent = nullptr);

    void saveExpansionState();
    void restoreExpansionState();
    // The settings key of the expansion state of the shared database.
    static QString expansionStateKey();
    // The menu of a node (the caller owns it).
    QMenu* buildContextMenu(const QModelIndex& index);

signals:
    // A dropped tag was refused or could not be stored.
    void tagRelationshipNotAllowed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    TRmodel* relationshipModel() const;
    void collectExpansion(const QModelIndex& parent, stringBoolMap* state) const;
    void applyExpansion(const QModelIndex& parent, const stringBoolMap& state);
};
