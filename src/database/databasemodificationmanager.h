#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

// Tells whether the local view of a server database is still current. The server keeps
// the time of its latest change in tables_modification_date; the manager remembers the
// latest change time that this program has seen. Before an edit, callers ask
// ensureLocalDataUpToDate() and drop the edit on false (the views are then reloaded);
// after their own edit they call updateModificationData(), so that their change does not
// count as another user's. On a local database every check passes and nothing is read.
class DatabaseModificationManager : public QObject
{
    Q_OBJECT
public:
    // The one manager of the process, created on first use as a child of the application.
    static DatabaseModificationManager* instance();

    bool isLocaDataUpToDate();
    bool ensureLocalDataUpToDate();
    void updateModificationData();

    // The latest server change time seen (UTC).
    QDateTime lastModificationDate() const;

signals:
    void updateData(bool pFullUpdate);
    // Title and text of a short notice. When nothing is connected, the notice is shown
    // through the prompter instead.
    void showWarning(QString title, QString text);

private:
    explicit DatabaseModificationManager(QObject* parent);
    // The server's latest change time; invalid when it could not be read.
    QDateTime readServerDate(const char* caller, bool* statementFailed);
    void warn(const QString& title, const QString& text);

    mutable QMutex dateLock;
    QDateTime lastDate;
};
