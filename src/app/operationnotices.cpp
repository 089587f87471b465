#include "app/operationnotices.h"

#include <QAbstractButton>
#include <QDir>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTextEdit>
#include <algorithm>

#include "adding/duplicateprompt.h"
#include "adding/fileaddworker.h"
#include "fileops/fileoperationprogress.h"
#include "platform/prompter.h"
#include "platform/applog.h"

OperationNotices::OperationNotices(FileAddWorker* worker, FileOperationProgress* progress, QWidget* parentWidget)
    : QObject(parentWidget), worker(worker), progress(progress), parentWidget(parentWidget)
{
    // Every end of an operation, also one that ends on an error or a refusal before any work
    // (which sends no "finished"), closes its progress window; otherwise the window would
    // stay, modal, over the main window with a Cancel that has nothing left to stop.
    connect(worker, &FileAddWorker::operationEnded, this, &OperationNotices::closeProgressOfEndedOperation,
            Qt::QueuedConnection);
    if (progress)
        connect(progress, &FileOperationProgress::canceled, this, &OperationNotices::progressCanceled);
    // The worker tells from its own thread; the list is closed in this one. An add that
    // ended makes its list moot, so an open list goes (its empty choice is then ignored).
    connect(
        worker, &FileAddWorker::operationEnded, this,
        [this] {
            if (duplicatesList)
                duplicatesList->reject();
            // Nothing is left that "Cancel Operation" could stop.
            if (cancelOperationButton && this->worker->getState() == FileAddWorker::Ready)
                cancelOperationButton->hide();
        },
        Qt::QueuedConnection);
}

void OperationNotices::closeProgressOfEndedOperation()
{
    // A later operation may have shown the window again meanwhile: it stays for that one.
    if (workerProgressTitle.isEmpty() || worker->getState() != FileAddWorker::Ready)
        return;
    const bool showsWorker = progress && progress->title() == workerProgressTitle;
    workerProgressTitle.clear();
    if (showsWorker)
        progress->hide();
}

void OperationNotices::progressCanceled()
{
    // The stop itself reaches the worker through its direct connection; an operation that
    // runs ends through it and then closes the window.
    closeProgressOfEndedOperation();
}

void OperationNotices::stopFileAddWorker_nonblocking()
{
    worker->sendStop(KeepProgress);
}

void OperationNotices::showError(const QString& titleText, const QString& text)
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

void OperationNotices::showErrorBox(const QString& titleText, const QString& text)
{
    if (!backgroundErrorBox) {
        backgroundErrorBox = new QMessageBox(parentWidget);
        cancelOperationButton = backgroundErrorBox->addButton(tr("Cancel Operation"), QMessageBox::DestructiveRole);
        backgroundErrorBox->setStandardButtons(QMessageBox::Ok);
        backgroundErrorBox->setEscapeButton(QMessageBox::Ok);
        connect(cancelOperationButton, &QPushButton::clicked, this, &OperationNotices::stopFileAddWorker_nonblocking);
        backgroundErrorBox->setIcon(QMessageBox::Warning);
        // Texts of errors carry names of files: shown as they are, never as markup.
        backgroundErrorBox->setTextFormat(Qt::PlainText);
        backgroundErrorBox->setWindowModality(Qt::ApplicationModal);
    }
    // "Cancel Operation" stops the adding worker: offered only while it runs an operation
    // (the end of the operation takes it away from a box that is up).
    cancelOperationButton->setVisible(worker->getState() != FileAddWorker::Ready);
    // An error that arrives while the box is up joins it, so that none goes unseen.
    if (backgroundErrorBox->isVisible()) {
        setErrorBoxText(errorBoxText + QStringLiteral("\n\n") + titleText + QStringLiteral(": ") + text);
        return;
    }
    backgroundErrorBox->setWindowTitle(titleText);
    setErrorBoxText(text);
    backgroundErrorBox->show();
    showErrorBoxDetails();
}

void OperationNotices::setErrorBoxText(const QString& text)
{
    errorBoxText = text;
    // The box wraps its text at a width of its own (half the screen, at most 500 pixels):
    // prose at its spaces, but a path also inside itself, at a slash. The paragraphs that
    // name a path on a line wider than that (the files that were not added, say) are shown
    // whole in the box's details, one line to a line; the box says the others (or its
    // title, when every paragraph went to the details).
    const QFontMetrics metrics(backgroundErrorBox->font());
    const QScreen* screen = backgroundErrorBox->screen();
    const int wrapWidth = qMin(screen ? screen->availableGeometry().width() / 2 : 500, 500);
    const auto widePath = [&](const QString& line) {
        return (line.contains(QLatin1Char('/')) || line.contains(QDir::separator()))
               && metrics.horizontalAdvance(line) > wrapWidth;
    };
    QStringList said;
    QStringList detailed;
    const QStringList paragraphs = text.split(QStringLiteral("\n\n"));
    for (const QString& paragraph : paragraphs) {
        const QStringList lines = paragraph.split(QLatin1Char('\n'));
        (std::any_of(lines.cbegin(), lines.cend(), widePath) ? detailed : said) << paragraph;
    }
    if (detailed.isEmpty()) {
        backgroundErrorBox->setText(text);
        backgroundErrorBox->setDetailedText(QString());
        return;
    }
    const QString lead = said.join(QStringLiteral("\n\n"));
    backgroundErrorBox->setText(lead.trimmed().isEmpty() ? backgroundErrorBox->windowTitle() : lead);
    backgroundErrorBox->setDetailedText(detailed.join(QStringLiteral("\n\n")));
    if (backgroundErrorBox->isVisible())
        showErrorBoxDetails();
}

QTextEdit* OperationNotices::errorBoxDetails() const
{
    if (!backgroundErrorBox || backgroundErrorBox->detailedText().isEmpty())
        return nullptr;
    // A details view that the box dropped before may still wait for its deletion: the
    // newest one is the box's.
    const QList<QTextEdit*> views = backgroundErrorBox->findChildren<QTextEdit*>();
    for (auto view = views.crbegin(); view != views.crend(); ++view)
        if ((*view)->toPlainText() == backgroundErrorBox->detailedText())
            return *view;
    return nullptr;
}

void OperationNotices::showErrorBoxDetails()
{
    QTextEdit* details = errorBoxDetails();
    if (!details)
        return;
    details->setLineWrapMode(QTextEdit::NoWrap);
    if (details->isVisibleTo(backgroundErrorBox))
        return;
    // Open at once: the details are the message.
    const QList<QAbstractButton*> buttons = backgroundErrorBox->buttons();
    for (QAbstractButton* button : buttons)
        if (button != cancelOperationButton && backgroundErrorBox->buttonRole(button) == QMessageBox::ActionRole)
            button->click();
}

void OperationNotices::showAutoLinkErrors()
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

void OperationNotices::databaseCreationWarning()
{
    Prompter::instance()->warning(tr("Error"),
                                  tr("An error occurred while opening the new database to be exported to. The database "
                                     "file may be in use or protected by write permissions."));
}

void OperationNotices::showOperationEnded(const QString& title, const QString& text)
{
    Prompter::instance()->information(title, text, parentWidget);
}

void OperationNotices::promptAboutDuplicates(const PresentableDuplicates& duplicates)
{
    const idList chosen = DuplicatePrompt::choiceFor(duplicates, parentWidget, &duplicatesList);
    if (!QMetaObject::invokeMethod(worker, "addDuplicates", Qt::QueuedConnection, Q_ARG(idList, chosen)))
        qCCritical(lcApp) << "The adding worker did not take the choice among duplicates.";
}

void OperationNotices::showOperationStarted(const QString& text, FileAddWorker::OperationVisibility visibility)
{
    if (visibility != FileAddWorker::Visible)
        return;
    workerProgressTitle = text;
    progress->setTitle(text, true);
    progress->setMaximumToPercent();
    progress->progress(0);
}

void OperationNotices::notifyOfUpdatedFiles(const idList& updated, const DeletedFileRepresentations& deleted)
{
    if (updated.isEmpty() && deleted.isEmpty()) {
        qCDebug(lcApp) << "OperationNotices::notifyOfUpdatedFiles(): Empty file list!";
        return;
    }
    if (!QSettings().value(QStringLiteral("PreferencesDialog/adviseOfModifiedFiles"), true).toBool())
        return;
    // The previous notice goes; it is deleted only once its own modal run has returned.
    if (modificationNotice) {
        modificationNotice->close();
        modificationNotice->deleteLater();
    }
    auto* notice = new FileModificationDialog(updated, deleted, parentWidget);
    modificationNotice = notice;
    notice->exec();
}
