#pragma once

#include <QString>
#include <QThread>
#include <atomic>

// A thread that runs one long file operation at a time behind the shared progress dialog
// (sharedFileOperationProgress, which must exist before the first such thread).
//
// An operation is started by emitting startOperation(title, showDialog) in the GUI thread:
// the dialog takes the title first, then the stop flag is cleared and the thread runs
// performOperation(). The dialog's Cancel sets stoppedFlag, which the operation and the
// components it hands the flag to read at every unit of work.
class FileOperationThread : public QThread
{
    Q_OBJECT
public:
    explicit FileOperationThread(QObject* parent = nullptr);

    bool stopRequested() const { return stoppedFlag.load(); }

signals:
    void doingSomething(const QString& text);
    void progress(float percent);
    void startProgress();
    void progressUnknown();
    void error(const QString& title, const QString& text);
    void startOperation(const QString& title, bool showDialog);
    void reloadFiles();

public slots:
    virtual void stop();

protected:
    void run() override;
    virtual void performOperation() = 0;

    std::atomic_bool stoppedFlag{false};
};
