#pragma once

#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>

// A table view whose rows the user creates in place: a command asks for a new row, the
// subclass inserts a blank row, and a one-line editor opens over its cell. Enter stores a
// usable, new name; Escape or leaving the editor stores a usable name and removes a blank or
// duplicate row; with continuous creation on, every stored row is followed by the next
// blank row. What a row is and how a name is tested are the subclass's hooks.
class QTCview : public QTableView
{
    Q_OBJECT
public:
    QTCview(QWidget* parent, bool* continuousCreationFlag);
    ~QTCview() override;

    // A run of continuous creation is under way (shared by every such view).
    static bool continuousCreationActive;

    virtual int contentsKind() const { return kind; }
    virtual void setContentsKind(const int& value) { kind = value; }
    virtual int contentsKindAtCreation() const { return kindAtCreation; }
    virtual void setContentsKindAtCreation(const int& value) { kindAtCreation = value; }

    // The cell of the open editor (invalid when none is open or its row is gone).
    QModelIndex editedIndex() const { return edited; }
    // The open editor of a new row, or null.
    QWidget* openEditor() const { return editor; }
    QString editorText() const;

signals:
    void openTagsDock();
    void editorFocusLost();

protected:
    virtual void showDuplicateWarning() = 0;
    virtual bool isDuplicate(const QString& name) = 0;
    virtual void deleteEdited() = 0;
    virtual QModelIndex createRow() = 0;

    // Shows the subclass's duplicate warning once control is back in the event loop, once
    // for any number of refusals until then. A box runs its own event loop: opened from
    // inside an editor's key handling or commit, it would let the view delete the editor
    // (its close is queued, or the rows change meanwhile) while that code still uses it.
    void warnOfDuplicateLater();

    void editIndex(QModelIndex index);
    void finishEditing();
    // The editor's signals reach this view no more (its hooks are going away); a subclass
    // calls it first thing in its destructor.
    void detachEditor();

protected slots:
    void newRow();
    bool enterPressed();
    void escPressed();
    void focusLost();

private:
    // Persistent, so that rows inserted or removed above keep it on its row, and a reset of
    // the model leaves it invalid instead of pointing at another row.
    QPersistentModelIndex edited;
    QPointer<QWidget> editor;
    QWidget* replacedIndexWidget = nullptr;
    bool* continuousCreationFlag;
    bool editEnding = false;
    bool duplicateWarningPending = false;
    int kind = 0;
    int kindAtCreation = 0;
};
