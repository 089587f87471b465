/*
 * Prefers a width of 53 pixels at the usual height, and consumes Escape instead of passing it on.
 */
#include "app/smalllineedit.h"

#include <QKeyEvent>

QSize SmallLineEdit::sizeHint() const
{
    QSize size = QLineEdit::sizeHint();
    size.setWidth(53);
    return size;
}

void SmallLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        clear();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
