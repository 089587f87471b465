#pragma once

#include <QValidator>

// Keeps the double quote out of a line edit: a text that holds one is Invalid, and fixup
// removes every one.
class Validator : public QValidator
{
    Q_OBJECT
public:
    explicit Validator(QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
};
