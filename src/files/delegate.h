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
    // Stores the editor's text with the edit role; with deferred storing (the default) the
    // model is given it once control is back in the event loop, after the view has closed
    // the editor. The model may then ask or warn (a modal box runs its own event loop) and
    // change its rows without pulling the editor from under the view's commit. Over the
    // contents model the text is stored for the edited file's id, whatever became of the
    // rows in between.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    // Off for a view that goes on at once with what was stored (the in-place creation of
    // tags and groups); such a view reports refusals after the commit itself.
    void setDeferredStoring(bool on) { deferredStoring = on; }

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

private:
    bool deferredStoring = true;
};
