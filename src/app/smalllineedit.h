#pragma once

#include <QLineEdit>

// The narrow tag filter line of the tool bar; Escape empties it.
class SmallLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;
    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
