#pragma once

#include <QPointer>
#include <QThread>
#include <functional>

// The threads that run beside the GUI thread and must end before the database is switched.
// The window owns one and stops them through it before each switch.
class BackgroundThreads
{
public:
    // Makes thread the background operation thread; stop asks it to end its running
    // operation (it is then waited for). Null forgets it.
    void setOperationThread(QThread* thread, std::function<void()> stop);

    // Stops the loading and thumbnail threads of every contents model, in order of
    // creation, and waits for them; then asks the background operation thread to stop and
    // waits for it without time-out. GUI thread only.
    void stopAllBackgroundThreads();

private:
    QPointer<QThread> operationThread;
    std::function<void()> stopOperation;
};
