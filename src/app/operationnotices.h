#pragma once

#include <QMultiMap>
#include <QObject>
#include <QPointer>

#include "adding/fileaddworker.h"
#include "adding/presentableduplicates.h"
#include "fileops/deletedfilerepresentations.h"
#include "fileops/filemodificationdialog.h"

class FileOperationProgress;
class QDialog;
class QMessageBox;
class QPushButton;
class QTextEdit;
class QWidget;

// What the background operations tell the user: the start of a visible add on the progress
// dialog, the choice among duplicates, the files whose details changed, a failed export
// target, and the errors of operations in one reusable, non-blocking box with "Cancel
// Operation", which stops the adding worker (offered while the worker runs an operation).
// Paragraphs with paths too wide for the box, such as a list of files, are shown whole in
// its details. Errors of an add that runs unseen are gathered and shown when it ends; all
// others at once.
class OperationNotices : public QObject
{
    Q_OBJECT
public:
    OperationNotices(FileAddWorker* worker, FileOperationProgress* progress, QWidget* parentWidget);

    QMessageBox* messageBox() const { return backgroundErrorBox; }
    // The error box's details (paragraphs with paths too wide for the box, unwrapped), or
    // null.
    QTextEdit* errorBoxDetails() const;
    FileModificationDialog* updatedFilesNotice() const { return modificationNotice; }

public slots:
    void showError(const QString& title, const QString& text);
    // After every operation of the adding worker: the errors gathered while it ran unseen.
    void showAutoLinkErrors();
    void stopFileAddWorker_nonblocking();
    void showOperationStarted(const QString& text, FileAddWorker::OperationVisibility visibility);
    void promptAboutDuplicates(const PresentableDuplicates& duplicates);
    void notifyOfUpdatedFiles(const idList& updated, const DeletedFileRepresentations& deleted);
    void databaseCreationWarning();
    // What an operation of the background operation thread did, once it has ended.
    void showOperationEnded(const QString& title, const QString& text);
    // The worker is ready again, however its operation ended (finished, stopped, refused or
    // failed): the progress window that showed the operation goes.
    void closeProgressOfEndedOperation();
    // Cancel in the progress window: the worker stops what runs; when nothing runs (the
    // operation has already ended), the window goes at once.
    void progressCanceled();

private:
    void showErrorBox(const QString& title, const QString& text);
    void setErrorBoxText(const QString& text);
    void showErrorBoxDetails();

    FileAddWorker* worker;
    FileOperationProgress* progress;
    QWidget* parentWidget;
    // The title with which the progress window last showed an operation of the worker, empty
    // once that window was closed (the background operation thread shares the window).
    QString workerProgressTitle;
    QMessageBox* backgroundErrorBox = nullptr;
    QPushButton* cancelOperationButton = nullptr;
    // The whole text of the box (its details too).
    QString errorBoxText;
    // Errors reported while the adding worker ran an operation unseen, by title.
    QMultiMap<QString, QString> backgroundErrors;
    // The last "File Details Updated" notice; the next one replaces it.
    QPointer<FileModificationDialog> modificationNotice;
    // The list of duplicates while it waits for the user's choice. It closes when the add
    // ends without the choice (stopped, or its connection to the server lost): what it
    // says was added is then not stored.
    QPointer<QDialog> duplicatesList;
};
