#pragma once

#include <QObject>
#include <QQueue>
#include <QSqlDatabase>

#include "database/database.h"
#include "database/dbdetails.h"
#include "database/dbspecifierlackingpassword.h"

class DatabaseSwitchObserver;
class MiscOperationThread;
class RecentDatabases;
class QWidget;
class WindowDialogs;

// The ways of reaching a database: open, create, connect, switch, the version check and
// upgrade, the recent list and disconnecting. It follows the state of the shared database
// and tells the window what to show through its signals; it needs no window, only the
// dialogs it asks through and a parent for its message boxes.
class DatabaseFlows : public QObject
{
    Q_OBJECT
public:
    DatabaseFlows(WindowDialogs* dialogs, QWidget* dialogParent, QObject* parent = nullptr);

    // The background operation whose end a disconnect waits for.
    void setOperationThread(MiscOperationThread* thread) { operationThread = thread; }
    // Told before and after every switch of the program's databases (none: nothing to do).
    void setSwitchObserver(DatabaseSwitchObserver* observer) { switchObserver = observer; }

    Database::ConnectionState connectionState() const { return state; }
    const QQueue<DBSpecifierLackingPassword>& recentDatabaseList() const;
    bool isServerConnectedThisRun(const DBDetails& details) const { return connectedServerDetails.contains(details); }
    // The stored recent list, with the database open now first, five entries at most.
    void loadRecentDatabases();
    // The text of the "Database Info" box.
    QString databaseVersionText() const;

    // The title for a database: one form at start, after a switch and after a disconnect.
    static QString titleFor(const Database* database);

public slots:
    // The state of the shared database, as the window follows it.
    void changeState(Database::ConnectionState newState);
    // The database chosen at start-up (or on the command line), once the event loop runs.
    void openStartDatabase();
    bool openDatabase(const DBSpecifier& specifier);
    void newDatabase();
    bool openLocalDatabaseWithPrompt();
    void openRemoteDatabaseWithPrompt(const DBDetails& details = DBDetails());
    bool openRemoteDatabase(const DBDetails& details);
    void openRecentDatabase(const DBSpecifierLackingPassword& entry);
    void disconnectFromDatabase();
    // The periodic check that a server still answers; a lost connection is disconnected.
    void probeConnection();

signals:
    void stateChanged(Database::ConnectionState newState);
    // The open database is about to be left (or another one is being chosen).
    void leavingDatabase();
    // The user disconnects: the state of the database being left is kept first.
    void disconnecting();
    void titleChanged(const QString& title);
    // Every connection moved to another database.
    void databaseSwitched();
    void viewsEnabledChanged(bool enabled);
    // The database just opened shows its files; restoreBrowsing brings back its last tag.
    void showDatabase(bool restoreBrowsing);
    // The commands follow the database now open, in the given state.
    void commandsFollow(Database::ConnectionState state);
    // The connections closed after a disconnect.
    void databaseClosed();
    // A server stopped answering; the background work stops before the user is told.
    void connectionLost();
    void recentDatabasesChanged();

private:
    bool openLocalDatabase(const DBSpecifier& specifier);
    // The one box of a local database that could not be opened, with what is wrong.
    void showOpenProblem(const QString& problem);
    // The box of a local database file that is not at its path (a plain text box naming it).
    void showMissingFile(const QString& path, bool keptInRecentList);
    bool checkDatabaseVersion(QSqlDatabase connection);
    bool connectToRemoteDatabase(const DBDetails& details);
    // A server database named by a specifier: connects with its details as they are, with
    // no prompt and no message of its own.
    bool openRemoteDatabaseFromSpecifier(const DBDetails& details);
    void finishDisconnect(quint64 openGeneration);

    WindowDialogs* dialogs;
    QWidget* dialogParent;
    MiscOperationThread* operationThread = nullptr;
    DatabaseSwitchObserver* switchObserver = nullptr;
    Database::ConnectionState state = Database::CLOSED;
    bool probeFailureShown = false;
    // What the server or its driver said when the last connect attempt failed to connect
    // (the password never in it); empty when the connection was made.
    QString connectFailure;
    RecentDatabases* recentDatabases;
    // Full details, password included, of the servers connected in this run; never stored.
    QList<DBDetails> connectedServerDetails;
};
