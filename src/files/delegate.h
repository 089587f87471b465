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
    // Under a thumbnail the name is drawn on the lines it needs: the line break that ends the
    // model's text in the thumbnail view asks for no line of its own (an empty last line that
    // does not fit would have the name elided although it is shown whole), and the name keeps
    // to the top of the caption.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    // The base filter closes the editor on Escape before the editor sees the key; the key is
    // reported here, once.
    bool eventFilter(QObject* object, QEvent* event) override;

signals:
    void finishedEditing();
    void escPressed();
    void focusLost();
};
