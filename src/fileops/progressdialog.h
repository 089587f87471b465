#pragma once

#include <QDialog>

class QLabel;
class QVBoxLayout;

// A small box without title bar that shows an animation and "Locating files..." while a
// folder is searched.
class ProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent);
    ~ProgressDialog() override;

private:
    struct Form {
        QVBoxLayout* verticalLayout = nullptr;
        QLabel* progressLabel = nullptr;
        QLabel* label_2 = nullptr;
    };
    Form* ui;
};
