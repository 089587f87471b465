#pragma once

#include <QStyledItemDelegate>

// The item delegate of the file views and the editable tag tables; its editor is a
// SpecialLineEdit, whose end of editing it reports.
class Delegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit Delegate(QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

protected:
    // The base filter closes the editor on Escape before the editor sees the key; the key is
    // reported here, once.
    bool eventFilter(QObject* object, QEvent* event) override;

signals:
    void finishedEditing();
    void escPressed();
    void focusLost();
};
