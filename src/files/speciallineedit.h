#pragma once

#include <QLineEdit>

// The in-place editor of names and descriptions: the double-quote key types nothing, and
// Escape and the loss of focus are reported.
class SpecialLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit SpecialLineEdit(QWidget* parent = nullptr);

signals:
    void escPressed();
    void focusLost();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};
