#include "tags/qtcview.h"

#include <QAbstractItemDelegate>
#include <QLineEdit>

#include "files/delegate.h"

bool QTCview::continuousCreationActive = false;

QTCview::QTCview(QWidget* parent, bool* continuousCreationFlag)
    : QTableView(parent), continuousCreationFlag(continuousCreationFlag)
{
    auto* delegate = new Delegate(this);
    // The protocol goes on at once with the stored row (the next blank row, a refused name).
    delegate->setDeferredStoring(false);
    setItemDelegate(delegate);
    connect(delegate, &Delegate::finishedEditing, this, &QTCview::enterPressed, Qt::DirectConnection);
    connect(delegate, &Delegate::focusLost, this, &QTCview::focusLost, Qt::DirectConnection);
    connect(delegate, &Delegate::escPressed, this, &QTCview::escPressed, Qt::DirectConnection);
    setFocusPolicy(Qt::StrongFocus);
}

QTCview::~QTCview() { detachEditor(); }

void QTCview::detachEditor()
{
    if (QAbstractItemDelegate* delegate = itemDelegate())
        delegate->disconnect(this);
    if (editor)
        editor->disconnect(this);
}

QString QTCview::editorText() const
{
    if (auto* line = qobject_cast<QLineEdit*>(editor.data()))
        return line->text();
    return editor ? editor->property("text").toString() : QString();
}

void QTCview::warnOfDuplicateLater()
{
    if (duplicateWarningPending)
        return;
    duplicateWarningPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            duplicateWarningPending = false;
            showDuplicateWarning();
        },
        Qt::QueuedConnection);
}

void QTCview::editIndex(QModelIndex index)
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model()) {
        emit editorFocusLost();
        return;
    }
    editEnding = false;
    editor = itemDelegate()->createEditor(this, viewOptions(), index);
    if (!editor)
        return;
    editor->setFont(viewOptions().font);
    replacedIndexWidget = indexWidget(index);
    setIndexWidget(index, editor);
    // The delegate's own filter would store the text on Return and on the loss of focus
    // behind the protocol's back (a duplicate or blank name); the protocol decides instead.
    editor->removeEventFilter(itemDelegate());
    editor->setFocus(Qt::OtherFocusReason);
    edited = index;
}

void QTCview::finishEditing()
{
    if (editor) {
        closeEditor(editor, QAbstractItemDelegate::NoHint);
        if (edited.isValid())
            setIndexWidget(edited, replacedIndexWidget);
        if (editor) {
            editor->close();
            editor->hide();
            // A cell whose row is gone no longer owns the editor; it goes with the view.
            editor->deleteLater();
            editor = nullptr;
        }
    }
    replacedIndexWidget = nullptr;
    edited = QPersistentModelIndex();
}

void QTCview::newRow()
{
    if (editor && isDuplicate(editorText())) {
        // The name stays for correction, as after a refused Enter: the box's taking of the
        // focus does not end the edit.
        editEnding = true;
        if (!editorText().isEmpty())
            warnOfDuplicateLater();
        return;
    }
    // A list that cannot be seen (its dock closed, or behind another dock's tab, where it
    // still counts as shown) asks for its dock first, so that the new row is named in sight.
    if (!isVisible() || visibleRegion().isEmpty())
        emit openTagsDock();
    if (editor)
        editor->clearFocus();
    if (editor) {
        // The loss of focus was not taken as the end of that edit (a refused Enter, or the
        // list switched what it shows): end it now the way Escape does.
        escPressed();
    }
    if (continuousCreationFlag && *continuousCreationFlag)
        continuousCreationActive = true;
    editIndex(createRow());
}

bool QTCview::enterPressed()
{
    editEnding = true;
    if (!editor)
        return true;
    const QString text = editorText();
    if (QString(text).remove(QLatin1Char(' ')).isEmpty()) {
        escPressed();
        return false;
    }
    if (isDuplicate(text)) {
        if (!text.isEmpty())
            warnOfDuplicateLater();
        return false;
    }
    if (edited.isValid())
        commitData(editor);
    finishEditing();
    if (continuousCreationActive)
        editIndex(createRow());
    return true;
}

void QTCview::escPressed()
{
    editEnding = true;
    continuousCreationActive = false;
    if (!editor)
        return;
    // An edit whose row is gone (the model was reset under it) is abandoned: no other row
    // is stored into or removed.
    if (edited.isValid() && edited.model() == model()) {
        const QString text = editorText();
        if (text.isEmpty() || isDuplicate(text) || QString(text).remove(QLatin1Char(' ')).isEmpty())
            deleteEdited();
        else
            commitData(editor);
    }
    if (editor)
        finishEditing();
    else
        edited = QPersistentModelIndex();
}

void QTCview::focusLost()
{
    if (editEnding)
        return;
    if (contentsKind() == contentsKindAtCreation())
        escPressed();
    else
        setContentsKindAtCreation(contentsKind());
    emit editorFocusLost();
}
