/*
 * Passes each report to the reporter that instance() returns at that moment, in the GUI thread,
 * with a reporter that writes to the log as the default.
 */
#include "database/databasereporter.h"
#include "database/databaselog.h"

#include <QCoreApplication>
#include <QThread>

namespace {

class LoggingReporter : public DatabaseReporter
{
public:
    void report(Kind kind, const QString& title, const QString& text) override
    {
        if (kind == Information)
            qCInfo(lcDatabase).noquote() << title << "-" << text;
        else
            qCWarning(lcDatabase).noquote() << title << "-" << text;
    }
};

} // namespace

DatabaseReporter::~DatabaseReporter() = default;

DatabaseReporter* DatabaseReporter::defaultInstance()
{
    static LoggingReporter reporter;
    return &reporter;
}

void DatabaseReporter::deliver(Kind kind, const QString& title, const QString& text)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        instance()->report(kind, title, text);
        return;
    }
    // instance() is asked when the queued call runs, not now, and the texts are captured by value
    // because the caller has moved on by then.
    QMetaObject::invokeMethod(
        app, [kind, title, text] { instance()->report(kind, title, text); }, Qt::QueuedConnection);
}
