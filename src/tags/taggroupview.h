#pragma once

#include "tags/qtcview.h"

class TagGroupModel;

// The table of the Edit Tag Groups dialog: group names are created and edited in place;
// Delete removes the selected groups (and the current one).
class TagGroupView : public QTCview
{
    Q_OBJECT
public:
    explicit TagGroupView(QWidget* parent);
    ~TagGroupView() override;

    TagGroupModel* groupModel() const;
    // The context menu; the caller owns it.
    QMenu* buildContextMenu();

    // "Add Group": a new empty row at the top, in edit.
    using QTCview::newRow;
    using QTCview::edit;

public slots:
    void removeSelectedRows();
    void enableQTC(bool on);

protected:
    void showDuplicateWarning() override;
    bool isDuplicate(const QString& name) override;
    void deleteEdited() override;
    QModelIndex createRow() override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // An ordinary edit of a name keeps the rules of a new name: a name of another group is
    // refused with the warning.
    void commitData(QWidget* editor) override;
    // While continuous creation is on, typing in the table makes a new group: the keys
    // that would rename the current group start a new row and go into its editor.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    bool continuousCreation = false;
};
