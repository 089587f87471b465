#include "app/databaseflows.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <memory>

#include "app/recentdatabases.h"
#include "app/startup.h"
#include "app/windowdialogs.h"
#include "database/opendatabasefiles.h"
#include "database/versionladder.h"
#include "fileops/miscoperationthread.h"
#include "platform/applog.h"
#include "platform/prompter.h"

DatabaseFlows::DatabaseFlows(WindowDialogs* dialogs, QWidget* dialogParent, QObject* parent)
    : QObject(parent), dialogs(dialogs), dialogParent(dialogParent), recentDatabases(new RecentDatabases(this))
{
    connect(recentDatabases, &RecentDatabases::changed, this, &DatabaseFlows::recentDatabasesChanged);
    if (sharedDatabase)
        connect(sharedDatabase, &Database::stateChanged, this, &DatabaseFlows::changeState);
    auto* probe = new QTimer(this);
    probe->setTimerType(Qt::CoarseTimer);
    connect(probe, &QTimer::timeout, this, &DatabaseFlows::probeConnection);
    probe->start(1000);
}

QString DatabaseFlows::titleFor(const Database* database)
{
    if (!database || !database->isOpen())
        return tr("Tovik - ");
    return tr("Tovik - ") + database->getDBSpecifier().toString();
}

void DatabaseFlows::changeState(Database::ConnectionState newState)
{
    state = newState;
    emit stateChanged(newState);
}

void DatabaseFlows::loadRecentDatabases()
{
    recentDatabases->load();
}

const QQueue<DBSpecifierLackingPassword>& DatabaseFlows::recentDatabaseList() const
{
    return recentDatabases->entries();
}

QString DatabaseFlows::databaseVersionText() const
{
    QString version;
    if (sharedDatabase && sharedDatabase->isOpen()) {
        // The result comes positioned on its first row.
        const QSqlQuery q = sharedDatabase->query(QStringLiteral("SELECT version FROM tovik_version;"));
        if (q.isValid())
            version = q.value(0).toString();
    }
    // Nothing can be written while no database is open.
    const bool readOnly = !sharedDatabase || !sharedDatabase->isOpen() || sharedDatabase->readOnly;
    return tr("Version of Tovik used to create the currently open database: %1\n").arg(version)
           + tr("Database permissions: ") + (readOnly ? tr("read-only") : tr("writable"));
}

void DatabaseFlows::probeConnection()
{
    if (state != Database::OPEN || probeFailureShown || !sharedDatabase)
        return;
    if (sharedDatabase->isOpen() && sharedDatabase->testConnection())
        return;
    probeFailureShown = true;
    emit connectionLost();
    Prompter::instance()->critical(tr("Connection problem"), tr("Could not connect to the database."), dialogParent);
    disconnectFromDatabase();
    probeFailureShown = false;
}

void DatabaseFlows::disconnectFromDatabase()
{
    if (state != Database::OPEN)
        return;
    const DBDetails details = sharedDatabase->getDBSpecifier().details();
    connectedServerDetails.removeOne(details);
    // The state of the database being left is saved while its views still show it.
    emit leavingDatabase();
    emit disconnecting();
    changeState(Database::CLOSED);
    qCDebug(lcApp) << "DatabaseFlows::disconnectFromDatabase()";
    emit titleChanged(titleFor(nullptr));
    finishDisconnect(sharedDatabase ? sharedDatabase->openGeneration() : 0);
}

// The connections close once the background operation that the closed state asked to stop
// has ended, so that it never goes on with a closed connection; the window stays responsive
// meanwhile, in the closed state. A database opened in between is left alone.
void DatabaseFlows::finishDisconnect(quint64 openGeneration)
{
    if (!sharedDatabase || sharedDatabase->openGeneration() != openGeneration)
        return;
    if (operationThread && operationThread->isRunning()) {
        operationThread->stop();
        auto done = std::make_shared<QMetaObject::Connection>();
        *done = connect(
            operationThread, &QThread::finished, this,
            [this, done, openGeneration] {
                disconnect(*done);
                finishDisconnect(openGeneration);
            },
            Qt::QueuedConnection);
        return;
    }
    Database::closeAll();
    emit databaseClosed();
    emit titleChanged(titleFor(nullptr));
}

void DatabaseFlows::openStartDatabase()
{
    if (!sharedDatabase)
        return;
    const DBSpecifier specifier = sharedDatabase->getDBSpecifier();
    if (specifier.isNull)
        return;
    if (specifier.type == DBSpecifier::LocalFile) {
        // The start database is a path named on the command line, or the last database of
        // the recent list: one that is not there is said so, and nothing is opened or
        // created for it. (An empty path names nothing.)
        if (!QFileInfo(specifier.path()).isFile()) {
            if (!specifier.path().isEmpty())
                showMissingFile(specifier.path(),
                                recentDatabases->entries().contains(DBSpecifierLackingPassword(specifier)));
            return;
        }
        if (openDatabase(specifier))
            emit commandsFollow(Database::OPEN);
    } else if (specifier.type == DBSpecifier::RemoteServer) {
        openRemoteDatabaseWithPrompt(specifier.details());
    }
}

// ---- the recent list

void DatabaseFlows::openRecentDatabase(const DBSpecifierLackingPassword& entry)
{
    if (entry.isNull)
        return;
    if (entry.type == DBSpecifier::RemoteServer) {
        const int known = connectedServerDetails.indexOf(entry.details());
        if (known >= 0) {
            if (!openRemoteDatabase(connectedServerDetails.at(known)))
                openRemoteDatabaseWithPrompt(entry.details());
        } else {
            openRemoteDatabaseWithPrompt(entry.details());
        }
        return;
    }
    // A file that is gone (moved, or on a drive not mounted now) is said so; its entry stays,
    // for the file may come back.
    if (!QFileInfo(entry.path()).isFile()) {
        showMissingFile(entry.path(), true);
        return;
    }
    openDatabase(DBSpecifier(entry.path()));
}

void DatabaseFlows::showMissingFile(const QString& path, bool keptInRecentList)
{
    QString text = tr("The database file is not there:\n%1").arg(QDir::toNativeSeparators(path));
    if (keptInRecentList)
        text += QStringLiteral("\n\n") + tr("It stays in the list of recent databases, in case it comes back.");
    Prompter::instance()->warning(tr("Failed to Open Database"), text, dialogParent);
}

// ---- opening, creating and switching

void DatabaseFlows::newDatabase()
{
    emit leavingDatabase();
    QSettings settings;
    QString start = settings.value(QStringLiteral("MainWindow/lastDBdir"), QDir::homePath()).toString();
    QString path;
    for (;;) {
        path = dialogs->chooseFile(dialogParent, tr("Create New Database"), start, QStringLiteral("*.tov"), true);
        if (path.isEmpty())
            return;
        settings.setValue(QStringLiteral("MainWindow/lastDBdir"), QFileInfo(path).absolutePath());
        // The ending counts in whatever letter case it was typed.
        if (!path.endsWith(QStringLiteral(".tov"), Qt::CaseInsensitive))
            path += QStringLiteral(".tov");
        // A file that is already there is never taken for a new database (nor replaced): the
        // user is told so at once, and chooses again from there.
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            break;
        Prompter::instance()->warning(
            tr("Create New Database"),
            tr("\"%1\" already exists in %2.\nA new database is never made over a file that is there: choose "
               "another name.")
                .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath())),
            dialogParent);
        start = path;
    }
    // A file that appeared since is still refused by the creation itself.
    const int created = Database::createNewSQLiteDB(path);
    if (created != Database::OpenSuccess) {
        Prompter::instance()->warning(tr("Failed to create database"), Database::errorText(created), dialogParent);
        return;
    }
    if (Database::openAll(DBSpecifier(path), switchObserver)) {
        emit databaseSwitched();
        // The database announced itself open; the window hears it once.
        if (state != Database::OPEN)
            changeState(Database::OPEN);
        recentDatabases->putFirst(DBSpecifierLackingPassword(path));
        emit showDatabase(false);
    } else {
        Prompter::instance()->warning(tr("Failed to open database"), tr("Failed to open new database."), dialogParent);
        changeState(Database::CLOSED);
    }
}

bool DatabaseFlows::openLocalDatabaseWithPrompt()
{
    qCDebug(lcApp) << "DatabaseFlows::openLocalDatabaseWithPrompt()";
    const QString folder = QSettings().value(QStringLiteral("MainWindow/lastDBdir"), QDir::homePath()).toString();
    const QString path = dialogs->chooseFile(dialogParent, tr("Open Database"), folder, QStringLiteral("*.tov"), false);
    if (path.isEmpty())
        return false;
    qCDebug(lcApp) << "Start folder" << folder << "chosen file" << path;
    if (openDatabase(DBSpecifier(path))) {
        emit commandsFollow(Database::OPEN);
        return true;
    }
    // A file that is there has had its one box (or the user declined its upgrade).
    if (!QFileInfo(path).isFile())
        showOpenProblem(Database::errorText(Database::DatabaseFileNotPresent));
    return false;
}

bool DatabaseFlows::openDatabase(const DBSpecifier& specifier)
{
    if (specifier.type == DBSpecifier::LocalFile)
        return openLocalDatabase(specifier);
    if (specifier.type == DBSpecifier::RemoteServer)
        return openRemoteDatabaseFromSpecifier(specifier.details());
    return false;
}

bool DatabaseFlows::openRemoteDatabaseFromSpecifier(const DBDetails& details)
{
    return connectToRemoteDatabase(details);
}

void DatabaseFlows::showOpenProblem(const QString& problem)
{
    Prompter::instance()->warning(tr("Failed to Open Database"),
                                  tr("The selected database could not be opened successfully.")
                                      + QStringLiteral("\n\n") + problem,
                                  dialogParent);
}

// Every way of opening a local database comes here (start-up and the command line through
// the delayed set-up, "Open", the recent list). The file is first read on a connection of
// its own, opened as the switch will open it, that writes nothing: a file that is not a
// database of this program, or cannot be read, gets one box saying why, and a database
// whose version is not current is upgraded only when the user agrees. Only then does every
// connection move to it; a refused database leaves the open one as it was.
bool DatabaseFlows::openLocalDatabase(const DBSpecifier& specifier)
{
    if (specifier.type != DBSpecifier::LocalFile || !QFileInfo(specifier.path()).isFile())
        return false;
    const QString testName = QStringLiteral("temp");
    bool allowed = false;
    QString problem;
    {
        // While the trial connection has the file open (the upgrade question waits on it),
        // the file is one of this program's open databases.
        const OpenDatabaseFiles::Holder held(QFileInfo(specifier.path()).absoluteFilePath());
        QSqlDatabase test = Database::addLocalConnection(testName, specifier.path());
        // A damaged database is refused before anything reads or writes it.
        if (Database::openLocalConnection(test, &problem) == Database::OpenSuccess && Database::isIntact(test, &problem))
            allowed = checkDatabaseVersion(test);
        else
            qCDebug(lcApp) << "Could not open database connection" << problem;
        test.close();
        test = QSqlDatabase();
        QSqlDatabase::removeDatabase(testName);
    }
    if (!problem.isEmpty())
        showOpenProblem(problem);
    if (!allowed)
        return false;
    QSettings().setValue(QStringLiteral("MainWindow/lastDBdir"), QFileInfo(specifier.path()).absolutePath());
    emit leavingDatabase();
    const bool opened = Database::openAll(specifier, switchObserver);
    if (opened) {
        emit databaseSwitched();
        emit viewsEnabledChanged(true);
        recentDatabases->putFirst(DBSpecifierLackingPassword(specifier));
        emit showDatabase(true);
        // The commands follow the database now open, after its checks.
        emit commandsFollow(state);
    } else {
        changeState(Database::CLOSED);
        emit titleChanged(titleFor(nullptr));
        showOpenProblem(Database::errorText(Database::ErrorOpeningConnection));
    }
    return opened;
}

bool DatabaseFlows::checkDatabaseVersion(QSqlDatabase connection)
{
    const bool readOnly = Database::isReadOnly(connection);
    if (!DataBaseUpdater::isVersionKnown(connection)) {
        Prompter::instance()->critical(tr("Error opening database"), tr("The database version is not supported"));
        return false;
    }
    if (!readOnly && DataBaseUpdater::isUpgradeNeeded(connection)) {
        const QMessageBox::StandardButton answer = Prompter::instance()->message(
            QMessageBox::Warning, tr("Upgrade database"),
            tr("The database was created with an earlier version of Tovik.") + QStringLiteral("\n")
                + tr("The file will be upgraded to the current version but will not be backward compatible."),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Ok)
            return false;
        DataBaseUpdater updater;
        if (updater.upgradeToCurrent(connection)) {
            Prompter::instance()->information(tr("Upgrade database"), tr("File upgraded successfully."));
            return true;
        }
        Prompter::instance()->warning(tr("Upgrade database"), tr("Problem occured while upgrading file."));
        return false;
    }
    return true;
}

void DatabaseFlows::openRemoteDatabaseWithPrompt(const DBDetails& details)
{
    qCDebug(lcApp) << "DatabaseFlows::openRemoteDatabaseWithPrompt()";
    DBDetails current = details;
    for (;;) {
        current = dialogs->promptForDetails(current);
        if (current.isNull)
            return;
        if (openRemoteDatabase(current))
            return;
    }
}

bool DatabaseFlows::openRemoteDatabase(const DBDetails& details)
{
    if (details.isNull)
        return false;
    if (connectToRemoteDatabase(details)) {
        emit commandsFollow(Database::OPEN);
        return true;
    }
    // The database that was open before the attempt stays as it was when the test
    // connection failed; only a failed switch leaves the program closed.
    QString text = tr("Connection could not be made to the specified remote database.");
    if (!connectFailure.isEmpty())
        text += QStringLiteral("\n\n") + tr("The server said: %1").arg(connectFailure);
    Prompter::instance()->warning(tr("Failed to Connect to Database"), text, dialogParent);
    return false;
}

bool DatabaseFlows::connectToRemoteDatabase(const DBDetails& details)
{
    const QString testName = QStringLiteral("temp");
    bool allowed = false;
    connectFailure.clear();
    {
        QSqlDatabase test = Database::addServerConnection(details, testName);
        if (!test.open()) {
            const QSqlError error = test.lastError();
            connectFailure = error.databaseText().trimmed();
            if (connectFailure.isEmpty())
                connectFailure = error.text().trimmed();
            // The server's words never carry the password; should a driver ever quote it, it
            // is not shown.
            if (details.password.size() >= 4)
                connectFailure.replace(details.password, QStringLiteral("*****"));
            qCDebug(lcApp) << "Could not open database connection " << "ERROR:" << connectFailure;
        } else {
            allowed = checkDatabaseVersion(test);
            test.close();
        }
    }
    QSqlDatabase::removeDatabase(testName);
    if (!allowed)
        return false;
    emit leavingDatabase();
    if (!Database::openAll(DBSpecifier(details), switchObserver)) {
        changeState(Database::CLOSED);
        emit titleChanged(titleFor(nullptr));
        return false;
    }
    emit databaseSwitched();
    if (state != Database::OPEN)
        changeState(Database::OPEN);
    connectedServerDetails.removeOne(details);
    connectedServerDetails.append(details);
    recentDatabases->putFirst(DBSpecifierLackingPassword(details));
    emit showDatabase(true);
    return true;
}
