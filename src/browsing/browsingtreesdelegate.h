#pragma once

#include <QStyledItemDelegate>

class QRadioButton;
class QTableView;

// Draws the Select column of the browsing-tree dialog as radio buttons (index widgets of
// the table, so that switching one on switches the others off) and edits the names with a
// line edit.
class BrowsingTreesDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    BrowsingTreesDelegate(QTableView* table, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    // Return and Enter in a name editor end the edit (the base filter stores and closes) and
    // go no further: the dialog would take them for its default button, OK. The editor's
    // loss of focus after them stores nothing more.
    bool eventFilter(QObject* object, QEvent* event) override;

signals:
    void createdRadiobutton(QRadioButton* button) const;

public slots:
    void radiobuttonToggled(bool on);

private:
    QTableView* table;
};
