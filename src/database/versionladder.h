#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

class BackupFileSystem;

// One statement of an upgrade step, with its bound values.
struct LadderStatement {
    QString text;
    QVariantList values;
};

// Brings a local database of an older program version up the version ladder, one step at
// a time. Before the first step the file is copied beside itself (name ending ".backup",
// never over an existing backup); the copy is written under a temporary name and gets its
// backup name only once it is whole and on the disk, so that a file under a backup's name
// is always a whole copy;
// each step runs in a transaction of its own, so a failed step leaves the database as it
// was before that step.
class DataBaseUpdater : public QObject
{
    Q_OBJECT
public:
    // Makes its backups through the file system as the program finds it.
    explicit DataBaseUpdater(QObject* parent = nullptr);
    // Makes its backups through fileSystem, which the caller keeps for the updater's life.
    explicit DataBaseUpdater(BackupFileSystem* fileSystem, QObject* parent = nullptr);
    ~DataBaseUpdater() override;

    static constexpr int unknownIndex = 0;
    static constexpr int noUpgradeFrom = 5;
    static constexpr int newestIndex = 6;

    static int currentVersionIndex(QSqlDatabase db);
    static bool isVersionKnown(QSqlDatabase db);
    static bool isUpgradeNeeded(QSqlDatabase db);
    bool upgradeToCurrent(QSqlDatabase db);
    bool migrate(QSqlDatabase db, int target);

    static QString versionName(int index);
    static int indexFromSchemeVersion(const QString& version);
    static int indexFromProgramVersion(QSqlDatabase db);
    static int indexFromVersionString(const QString& version);
    static int indexByComparison(const QString& version);
    static bool isNotOlder(const QString& a, const QString& b, bool* ok);
    static bool isSameVersion(const QString& a, const QString& b, bool* ok);

    // The path of the copy made before an upgrade ("<file>.backup").
    static QString backupPath(const QString& databasePath);
    // Where the next upgrade puts its copy: backupPath() unless a file is there already,
    // else "<file>.N.backup" with the smallest free N from 2 on. An existing backup is never
    // overwritten.
    static QString freeBackupPath(const QString& databasePath);
    // The same, asking fileSystem whether a name is taken.
    static QString freeBackupPath(const QString& databasePath, BackupFileSystem& fileSystem);

    // The temporary copy of a backup being made is named this prefix and a random part.
    static QString temporaryBackupPrefix(const QString& databasePath);
    // An unfinished copy younger than this is left alone by the clean-up, whether or not it
    // is locked: its writer may have made it and not yet taken its lock.
    static constexpr int unfinishedCopyGraceSeconds = 10 * 60;
    // Removes the unfinished copies of earlier runs beside the database: those that no
    // running program is writing (each writer holds a lock on its copy) and that were last
    // written to more than unfinishedCopyGraceSeconds ago. The number removed.
    static int removeStaleTemporaryBackups(const QString& databasePath);
    // Copies the database of the open connection beside itself under the next free backup
    // name; the backup's path, or empty when no whole copy could be made (nothing is left then).
    QString makeBackup(QSqlDatabase db);

private:
    bool runStep(QSqlDatabase db, int target);
    // A new, empty temporary file for the copy, created exclusively and locked by us; -1
    // when none could be made (*temporary is then empty).
    int createLockedTemporary(const QString& databasePath, QString* temporary);

    BackupFileSystem* fileSystem;
    BackupFileSystem* ownFileSystem = nullptr;
};

// Runs the statements of one step and then the version statements of the step, in order;
// false at the first failure, which the caller's transaction then undoes.
bool runLadderStatements(QSqlDatabase db, const QList<LadderStatement>& statements, const QString& version,
                         const char* prefix);

class DBVersionTranstion_2_0_6
{
public:
    bool run(QSqlDatabase db);
};

class DBVersionTransition_2_0_7
{
public:
    bool run(QSqlDatabase db);
};

class DBVersionTranstion_2_0_8
{
public:
    bool run(QSqlDatabase db);
};

// The last step: the database records the schema and program versions of this program.
class DBVersionTransition_current
{
public:
    bool run(QSqlDatabase db);
};
