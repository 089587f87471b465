#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;

// The one progress dialog of long file operations, "Tovik File Operation": a text line, a
// bar and Cancel. Every driver (the background operation thread, the file-adding worker)
// speaks to it the same way: a title with a show flag, a switch to percent or to a busy
// bar, percentages, a detail line, and hide() at the end. Cancel only emits canceled().
// The dialog is not modal, so that the main window's close request still reaches it; the
// window keeps its other input from the user while the dialog is shown.
class FileOperationProgress : public QDialog
{
    Q_OBJECT
public:
    explicit FileOperationProgress(QWidget* parent);
    ~FileOperationProgress() override;

    QString title() const { return currentTitle; }
    QString labelText() const;
    int barValue() const;
    int barMaximum() const;

signals:
    void canceled();

public slots:
    void setTitle(const QString& title, bool show);
    void setTitle(const QString& title);
    void doingSomething(const QString& text);
    void progress(float percent);
    void setMaximumToPercent();
    void setProgressUnknown();

private:
    QString currentTitle;
    QLabel* label;
    QProgressBar* bar;
};

extern FileOperationProgress* sharedFileOperationProgress;
