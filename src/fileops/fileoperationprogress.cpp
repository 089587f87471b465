#include "fileops/fileoperationprogress.h"
#include "fileops/fileopslog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

FileOperationProgress* sharedFileOperationProgress = nullptr;

FileOperationProgress::FileOperationProgress(QWidget* parent) : QDialog(parent)
{
    sharedFileOperationProgress = this;
    setWindowTitle(tr("Tovik File Operation"));
    // Not modal: a modal window makes the window system's request to close the main window
    // be dropped, and keeps its menus (Database > Exit) shut. The main window holds back its
    // other input while this dialog is shown (OperationGate).
    setModal(false);
    setWindowModality(Qt::NonModal);
    auto* layout = new QVBoxLayout(this);
    label = new QLabel(this);
    // Titles and detail lines may carry file names: never read them as markup.
    label->setTextFormat(Qt::PlainText);
    bar = new QProgressBar(this);
    bar->setRange(0, 100);
    bar->reset();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(label);
    layout->addWidget(bar);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &FileOperationProgress::canceled);
}

FileOperationProgress::~FileOperationProgress()
{
    if (sharedFileOperationProgress == this)
        sharedFileOperationProgress = nullptr;
}

QString FileOperationProgress::labelText() const
{
    return label->text();
}

int FileOperationProgress::barValue() const
{
    return bar->value();
}

int FileOperationProgress::barMaximum() const
{
    return bar->maximum();
}

void FileOperationProgress::setTitle(const QString& title, bool show)
{
    if (!show)
        return;
    currentTitle = title;
    label->setText(title);
    bar->setValue(0);
    bar->setMaximum(0);
    QDialog::show();
}

void FileOperationProgress::setTitle(const QString& title)
{
    setTitle(title, true);
}

void FileOperationProgress::doingSomething(const QString& text)
{
    label->setText(currentTitle + QLatin1Char('\n') + text);
}

void FileOperationProgress::progress(float percent)
{
    const double x = double(percent);
    if (double(bar->value()) < x && x <= double(bar->maximum()))
        bar->setValue(int(x));
}

void FileOperationProgress::setMaximumToPercent()
{
    // Each counted loop of an operation starts from an empty bar: the storing that follows
    // the gathering of an add shows its own way from 0 rather than a bar left full.
    bar->setRange(0, 100);
    bar->setValue(0);
}

void FileOperationProgress::setProgressUnknown()
{
    bar->setMaximum(0);
}
