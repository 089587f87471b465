/*
 * Intercepts two keys before QLineEdit handles them, and turns Escape and the loss of focus into
 * signals.
 */
#include "files/speciallineedit.h"
#include "files/fileslog.h"

#include <QDebug>
#include <QKeyEvent>

SpecialLineEdit::SpecialLineEdit(QWidget* parent) : QLineEdit(parent) {}

void SpecialLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_QuoteDbl) {
        qCDebug(lcFiles) << "Double quote was pressed.";
        // An ignored key event goes on to the parent widget, while the accepted Escape below ends
        // here.
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        qCDebug(lcFiles) << "esc was pressed.";
        emit escPressed();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SpecialLineEdit::focusOutEvent(QFocusEvent*)
{
    qCDebug(lcFiles) << "SpecialLineEdit: lost focus";
    emit focusLost();
}
