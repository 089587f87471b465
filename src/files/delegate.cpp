#include "files/delegate.h"
#include "files/fileslog.h"

#include <QDebug>
#include <QKeyEvent>
#include <QAbstractProxyModel>
#include <QPersistentModelIndex>
#include <QPointer>

#include "files/contentsmodel.h"
#include "files/speciallineedit.h"

Delegate::Delegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    SpecialLineEdit* editor = new SpecialLineEdit(parent);
    qCDebug(lcFiles) << "\neditor" << editor;
    editor->setFrame(false);
    editor->setFocusPolicy(Qt::StrongFocus);
    editor->setFocus(Qt::OtherFocusReason);
    connect(editor, &QLineEdit::returnPressed, this, &Delegate::finishedEditing);
    connect(editor, &SpecialLineEdit::focusLost, this, &Delegate::focusLost);
    connect(editor, &SpecialLineEdit::escPressed, this, &Delegate::escPressed);
    return editor;
}

void Delegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!deferredStoring || !line || !model) {
        QStyledItemDelegate::setModelData(editor, model, index);
        return;
    }
    const QString text = line->text();
    // The file views show the contents model through the sort proxy. Their rows may be
    // rebuilt before the text is stored (a click on a browsing node ends the edit as it is
    // pressed and opens the node as it is released), so the text is stored for the file
    // that was edited, known by its id, not for a row.
    QModelIndex source = index;
    QAbstractItemModel* sourceModel = model;
    while (auto* proxy = qobject_cast<QAbstractProxyModel*>(sourceModel)) {
        source = proxy->mapToSource(source);
        sourceModel = proxy->sourceModel();
    }
    if (auto* contents = qobject_cast<ContentsModel*>(sourceModel)) {
        const id file = contents->idAt(source.row());
        const int kind = contents->dataKindOf(source.column());
        const QPointer<ContentsModel> target(contents);
        QMetaObject::invokeMethod(
            contents,
            [target, file, kind, text] {
                if (target)
                    target->storeEditedText(file, kind, text);
            },
            Qt::QueuedConnection);
        return;
    }
    const QPersistentModelIndex target(index);
    QMetaObject::invokeMethod(
        model,
        [model, target, text] {
            if (target.isValid() && target.model() == model)
                model->setData(target, text, Qt::EditRole);
        },
        Qt::QueuedConnection);
}

void Delegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->decorationPosition != QStyleOptionViewItem::Top)
        return;
    // The base turns line breaks into line separators.
    QString& text = option->text;
    while (text.endsWith(QChar::LineSeparator) || text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
}

bool Delegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
        && qobject_cast<SpecialLineEdit*>(object)) {
        qCDebug(lcFiles) << "esc was pressed.";
        emit escPressed();
    }
    return QStyledItemDelegate::eventFilter(object, event);
}
