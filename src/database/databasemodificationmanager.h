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
    // Records as seen the changes that this program itself committed since the remembered
    // time, up to the first change of anyone else: another program's commit still fails
    // the next check. The first call after the shared database was opened takes the
    // server's latest time as seen (the views have just been loaded).
    void updateModificationData();
    // Takes the server's latest change time as seen, whoever made it (after a reload).
    void takeLatestAsSeen();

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

    // Whether the server lists who made each change (older server databases do not).
    bool serverNamesWriters();
    // The newest time of the unbroken run of this program's own changes after `after`;
    // invalid when there is none or the server cannot tell.
    QDateTime ownChangesAfter(const QDateTime& after);

    mutable QMutex dateLock;
    QDateTime lastDate;
    // The database (and its open) that lastDate belongs to.
    const void* recordedDatabase = nullptr;
    quint64 recordedGeneration = 0;
    int writersListed = -1; // -1 not yet asked, for recordedGeneration
};
