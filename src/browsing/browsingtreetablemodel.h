#pragma once

#include <QAbstractTableModel>
#include <QList>

#include "browsing/browsingtreeadministrator.h"
#include "database/types.h"

// The rows of the browsing-tree dialog: one per stored tree, the default tree first, and at
// most one new row (id -1) whose name is being typed. Column 0 is the name, column 1 says
// whether the row's tree is the selected one.
class BrowsingTreeTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int TreeIdRole = Qt::UserRole + 1;
    static constexpr int TreeNameRole = Qt::UserRole + 2;
    static constexpr int SelectedTreeRole = Qt::UserRole + 3;

    explicit BrowsingTreeTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    id selectedTreeId() const { return selectedTree; }
    void setSelectedTreeId(id treeId) { selectedTree = treeId; }
    // The rows anew from the database; kept as they are when the trees cannot be read.
    void reload();
    // A new row at the end unless the last row is new already; the index of its name cell.
    QModelIndex addNewRow();

signals:
    void treeDuplicated(QModelIndex index);
    void showError(QString title, QString text);

public slots:
    void removeEmptyRow();

private:
    void removeRowAt(int row);

    QList<BrowsingTreeEntry> rows;
    id selectedTree = 0;
};
