#pragma once

#include <QEvent>
#include <QString>

// Sent synchronously to the application object when a statement fails with a disk
// input/output error; the main window offers to open another database or to leave.
class QueryErrorEvent : public QEvent
{
public:
    static constexpr QEvent::Type eventType = static_cast<QEvent::Type>(QEvent::User + 1);

    QueryErrorEvent(int errorCode, const QString& message)
        : QEvent(eventType), errorCode(errorCode), message(message)
    {
    }

    const int errorCode;
    const QString message;
};
