#include "app/operationerrors.h"

#include <QMessageBox>
#include <QPushButton>

#include "adding/fileaddworker.h"
#include "platform/applog.h"

OperationErrors::OperationErrors(FileAddWorker* worker, QWidget* parentWidget)
    : QObject(parentWidget), worker(worker), parentWidget(parentWidget)
{
}

void OperationErrors::stopFileAddWorker_nonblocking()
{
    worker->sendStop(KeepProgress);
}

void OperationErrors::showError(const QString& titleText, const QString& text)
{
    qCDebug(lcApp) << "Showing error message.";
    // Errors of an add that runs unseen are gathered and shown when it ends; all others at once.
    if (worker->getState() != FileAddWorker::Ready && worker->getOperationVisibility() == FileAddWorker::Background) {
        qCDebug(lcApp) << "\ninserting error into background-process error hash\n";
        backgroundErrors.insert(titleText, text);
        return;
    }
    showErrorBox(titleText, text);
}

void OperationErrors::showErrorBox(const QString& titleText, const QString& text)
{
    if (!backgroundErrorBox) {
        backgroundErrorBox = new QMessageBox(parentWidget);
        QPushButton* cancel = backgroundErrorBox->addButton(tr("Cancel Operation"), QMessageBox::DestructiveRole);
        backgroundErrorBox->setStandardButtons(QMessageBox::Ok);
        backgroundErrorBox->setEscapeButton(QMessageBox::Ok);
        connect(cancel, &QPushButton::clicked, this, &OperationErrors::stopFileAddWorker_nonblocking);
        backgroundErrorBox->setIcon(QMessageBox::Warning);
        // Texts of errors carry names of files: shown as they are, never as markup.
        backgroundErrorBox->setTextFormat(Qt::PlainText);
        backgroundErrorBox->setWindowModality(Qt::ApplicationModal);
    }
    // An error that arrives while the box is up joins it, so that none goes unseen.
    if (backgroundErrorBox->isVisible()) {
        backgroundErrorBox->setText(backgroundErrorBox->text() + QStringLiteral("\n\n") + titleText
                                    + QStringLiteral(": ") + text);
        return;
    }
    backgroundErrorBox->setWindowTitle(titleText);
    backgroundErrorBox->setText(text);
    backgroundErrorBox->show();
}

void OperationErrors::showAutoLinkErrors()
{
    qCDebug(lcApp) << "\nshowing errors\n";
    const QStringList titles = backgroundErrors.uniqueKeys();
    for (const QString& titleText : titles) {
        QString text;
        // The texts of one title in the order they came.
        const QStringList texts = backgroundErrors.values(titleText);
        for (auto it = texts.crbegin(); it != texts.crend(); ++it)
            text += QStringLiteral("\n%1\n").arg(*it);
        showErrorBox(titleText, text);
    }
    backgroundErrors.clear();
}
