#include "database/databasecheck.h"
#include "database/databaselog.h"

#include <QFile>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVersionNumber>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

QString quoted(QString name)
{
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// A failed statement: damage when SQLite says so (11, "database disk image is malformed"),
// else the database could not be read.
DatabaseCheck::Result failure(const QSqlError& error)
{
    bool ok = false;
    const int number = error.nativeErrorCode().toInt(&ok);
    if (ok && number == 11)
        return {DatabaseCheck::Outcome::Damaged, error.databaseText()};
    return {DatabaseCheck::Outcome::Unreadable, error.text()};
}

// For as long as it lives, SQLite's descriptors of a database file read only the pages asked
// for: the check reads pages here and there, and the system's read-ahead around each of them
// would fetch their neighbours (thumbnails, stored blocks) that the check leaves alone. The
// descriptors are found among the process's own by device and inode; none is opened or
// closed here, which would drop SQLite's locks on the file.
class PagesOnly
{
public:
    explicit PagesOnly(const QString& path)
    {
        struct stat target;
        if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &target) != 0)
            return;
        DIR* listing = ::opendir("/proc/self/fd");
        if (!listing)
            return;
        const int own = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            bool number = false;
            const int fd = QByteArray(entry->d_name).toInt(&number);
            struct stat st;
            if (number && fd != own && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == target.st_dev
                && st.st_ino == target.st_ino)
                descriptors.push_back(fd);
        }
        ::closedir(listing);
        for (int fd : descriptors)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    }
    ~PagesOnly()
    {
        for (int fd : descriptors)
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
    }
    PagesOnly(const PagesOnly&) = delete;
    PagesOnly& operator=(const PagesOnly&) = delete;

private:
    std::vector<int> descriptors;
};

QString mainFileOf(QSqlDatabase& db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("SELECT file FROM pragma_database_list WHERE name = 'main';")) && q.next())
        return q.value(0).toString();
    return QString();
}

} // namespace

QStringList DatabaseCheck::largeTables()
{
    return {QStringLiteral("files"), QStringLiteral("file_paths"), QStringLiteral("file_tag"),
            QStringLiteral("storage_info")};
}

QStringList DatabaseCheck::contentTables()
{
    return {QStringLiteral("storage"), QStringLiteral("thumbnails")};
}

bool DatabaseCheck::checksOneTable(QSqlDatabase& db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT sqlite_version();")) || !q.next())
        return false;
    return QVersionNumber::fromString(q.value(0).toString()) >= QVersionNumber(3, 33, 0);
}

QList<DatabaseCheck::Step> DatabaseCheck::steps(QSqlDatabase& db, Result* error) const
{
    const bool oneTable = !walkEveryTable && checksOneTable(db);
    QList<Step> tableSteps;
    QList<Step> indexSteps;
    QSqlQuery names(db);
    // Every index of a table, with whether it covers only some rows (such an index cannot
    // be walked without its condition, which stays the database's own text).
    if (!names.exec(QStringLiteral("SELECT m.type, m.name, m.tbl_name, "
                                   "(SELECT il.partial FROM pragma_index_list(m.tbl_name) il WHERE il.name = m.name) "
                                   "FROM sqlite_master m WHERE m.type IN ('table', 'index') ORDER BY m.name;"))) {
        if (error)
            *error = failure(names.lastError());
        return {};
    }
    while (names.next()) {
        const bool table = names.value(0).toString() == QLatin1String("table");
        const QString name = names.value(1).toString();
        const QString owner = names.value(2).toString();
        const bool partial = names.value(3).toInt() != 0;
        const bool content = contentTables().contains(owner);
        const bool walked = content || largeTables().contains(owner) || !oneTable;
        if (!walked) {
            if (table)
                tableSteps << Step{Kind::WholeTable, name, QString(),
                                   QStringLiteral("SELECT * FROM pragma_quick_check(?);"), {name}};
            continue;
        }
        if (table && content) {
            tableSteps << Step{Kind::RootPath, name, QString(),
                               QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid LIMIT 1;").arg(quoted(name)), {}}
                       << Step{Kind::RootPath, name, QString(),
                               QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid DESC LIMIT 1;").arg(quoted(name)),
                               {}};
        } else if (table) {
            // A count without an index is answered by walking the table's own b-tree, page by
            // page, counting the cells of its leaves without reading them.
            tableSteps << Step{Kind::TableWalk, name, QString(),
                               QStringLiteral("SELECT COUNT(*) FROM %1 NOT INDEXED;").arg(quoted(name)), {}};
        } else if (partial) {
            qCDebug(lcDatabase).noquote() << "DatabaseCheck: the partial index" << name << "is not walked";
        } else {
            // A count of the row ids through the index, which holds the row id of each entry:
            // a covering scan that reads every entry of the index (a plain COUNT(*) would be
            // answered from whichever b-tree of the table is smallest).
            indexSteps << Step{Kind::IndexWalk, owner, name,
                               QStringLiteral("SELECT COUNT(rowid) FROM %1 INDEXED BY %2;").arg(quoted(owner), quoted(name)),
                               {}};
        }
    }
    return tableSteps + indexSteps;
}

DatabaseCheck::Result DatabaseCheck::run(QSqlDatabase& db) const
{
    {
        // Each page read is checked for cells that reach beyond it.
        QSqlQuery setting(db);
        setting.exec(QStringLiteral("PRAGMA cell_size_check=ON;"));
    }
    // One read transaction: every step sees the same state of the database, also while
    // another program adds to it (a table and its index then hold as many rows as each other).
    struct ReadTransaction {
        QSqlDatabase& db;
        bool begun;
        explicit ReadTransaction(QSqlDatabase& db) : db(db), begun(QSqlQuery(db).exec(QStringLiteral("BEGIN;"))) {}
        ~ReadTransaction()
        {
            if (begun)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK;"));
        }
    } transaction(db);
    const PagesOnly pagesOnly(mainFileOf(db));
    Result listing;
    const QList<Step> all = steps(db, &listing);
    if (listing.outcome != Outcome::Sound)
        return listing;
    QHash<QString, qint64> rows; // of the tables walked
    for (const Step& step : all) {
        QSqlQuery check(db);
        check.setForwardOnly(true);
        bool ran = check.prepare(step.statement);
        for (const QVariant& value : step.values)
            check.addBindValue(value);
        ran = ran && check.exec();
        if (!ran) {
            qCWarning(lcDatabase).noquote() << "The database is damaged or unreadable:" << step.statement
                                            << step.values << check.lastError().text();
            return failure(check.lastError());
        }
        QStringList found;
        while (check.next())
            found << check.value(0).toString();
        if (check.lastError().isValid()) {
            qCWarning(lcDatabase).noquote() << "The database is damaged or unreadable:" << step.statement
                                            << check.lastError().text();
            return failure(check.lastError());
        }
        check.finish();
        if (afterStep)
            afterStep(step);
        QString damage;
        switch (step.kind) {
        case Kind::WholeTable:
            if (found != QStringList{QStringLiteral("ok")})
                damage = found.value(0, QStringLiteral("no answer from the check"));
            break;
        case Kind::TableWalk:
            rows.insert(step.table, found.value(0).toLongLong());
            break;
        case Kind::IndexWalk:
            // Every row of the table has its entry in the index, and no more.
            if (rows.contains(step.table) && found.value(0).toLongLong() != rows.value(step.table))
                damage = QStringLiteral("wrong # of entries in index %1").arg(step.index);
            break;
        case Kind::RootPath:
            break;
        }
        if (!damage.isEmpty()) {
            qCWarning(lcDatabase).noquote() << "The database is damaged:" << step.statement << step.values << damage;
            return {Outcome::Damaged, damage};
        }
    }
    return {};
}
