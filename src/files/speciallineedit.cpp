#include "files/speciallineedit.h"

#include <QDebug>
#include <QKeyEvent>

SpecialLineEdit::SpecialLineEdit(QWidget* parent) : QLineEdit(parent) {}

void SpecialLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_QuoteDbl) {
        qDebug() << "Double quote was pressed.";
        event->ignore();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        qDebug() << "esc was pressed.";
        emit escPressed();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SpecialLineEdit::focusOutEvent(QFocusEvent*)
{
    qDebug() << "SpecialLineEdit: lost focus";
    emit focusLost();
}
