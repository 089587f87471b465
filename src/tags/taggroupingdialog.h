#pragma once

#include <QDialog>
#include <QList>

#include "database/types.h"

class Database;
class QAction;
class QTableWidget;
class QTableWidgetItem;

// "Assign Tag Groups": puts the given tags into tag groups and takes them out again. Each
// group has a three-state box: empty when none of the tags is in it, partly checked when
// some are, checked when all are. On OK, groups set to checked receive every tag, groups
// set to empty lose them, and groups left as they opened stay untouched. A click turns a box
// between checked and empty; a box that opened partly checked comes back to that state
// after empty.
class TagGroupingDialog : public QDialog
{
    Q_OBJECT
public:
    struct GroupRow {
        QTableWidgetItem* item;
        Qt::CheckState initialState;
        id group;
    };

    TagGroupingDialog(QWidget* parent, Database* database, const idList& tags);

    // Fills the table with the groups and the boxes with their stored states.
    void initialCheckStates();

    QTableWidget* table() const { return groupTable; }
    const QList<GroupRow>& groupRows() const { return rows; }
    QAction* editGroupsAction() const { return editAction; }

public slots:
    void accept() override;

private slots:
    void editTagGroups();

private:
    idList tags;
    QString tagList;
    Database* database;
    QTableWidget* groupTable;
    QAction* editAction;
    QList<GroupRow> rows;
};
