#pragma once

#include <QMultiMap>
#include <QObject>

class FileAddWorker;
class QMessageBox;
class QWidget;

// The errors of operations: one reusable, non-blocking box with "Cancel Operation", which
// stops the adding worker. Errors of an add that runs unseen are gathered and shown when it
// ends; all others at once.
class OperationErrors : public QObject
{
    Q_OBJECT
public:
    OperationErrors(FileAddWorker* worker, QWidget* parentWidget);

    QMessageBox* messageBox() const { return backgroundErrorBox; }

public slots:
    void showError(const QString& title, const QString& text);
    // After every operation of the adding worker: the errors gathered while it ran unseen.
    void showAutoLinkErrors();
    void stopFileAddWorker_nonblocking();

private:
    void showErrorBox(const QString& title, const QString& text);

    FileAddWorker* worker;
    QWidget* parentWidget;
    QMessageBox* backgroundErrorBox = nullptr;
    // Errors reported while the adding worker ran an operation unseen, by title.
    QMultiMap<QString, QString> backgroundErrors;
};
