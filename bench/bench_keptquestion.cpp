// The question "may this file be replaced?" (FileNaming::whyKept), asked on the window's
// thread about a linked file and a free one, on a database of 1,000,000 linked files, in each
// state that it meets:
//   indexed                 the look-up indexes exist (a search);
//   read-only mount         none can be added: the linked files are read into a map once per
//                           open (a real read-only bind mount when run as root, else a file
//                           and folder that this user may not write);
//   indexes being built     a large database of an earlier version, whose indexes are built
//                           in the background after the open;
//   ending indexes being built  a database indexed by the version before the indexes of the
//                           endings of paths ("album/folder.jpg"): those are built in the
//                           background after the open (before: the files of the name are read);
//   server, older schema    a server database without the indexes: for a user who may not
//                           make them (map), and for the owner while they are made
//                           concurrently (run under scripts/with-postgres.sh); then the same
//                           without the ending indexes alone.
// For each state: how many questions, the longest and the median hold of the asking thread,
// how many were answered "not known yet" (the map still being read: the file is kept), and
// how many wrong answers (a linked file answered "may be replaced"; must be 0).
// One file in twenty is linked as "folder.jpg" (each in a folder of its own, as a music or
// photo library holds them): the rows "name of N, linked" ask about one of them, the rows
// "name of N, free" about a free "folder.jpg" in another folder, where the state has its
// answers; "free, among 10000 folders" about one in an album beside 10,000 others (the folder
// above is read for links beside the album).
// "close while the map is read": how long closing a database without the indexes holds the
// window's thread, closed at moments spread over the reading of its map.
//
// --shared N links about N of the files as "folder.jpg" (one in files / N; 1 in 20 without it).
//
// Usage: bench_keptquestion [--files N] [--shared N] [--asks N] [--work FOLDER]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QVector>
#include <cstdio>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "benchsupport.h"
#include "database/database.h"
#include "database/indexbuilder.h"
#include "database/linkedfilelookup.h"
#include "database/serverindexbuilder.h"
#include "files/filenaming.h"

namespace {

const char* notYetText = "still reading";

bool writeFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("bytes") == 5;
}

// Every so many linked files, one is a "folder.jpg" in a folder of its own (--shared sets it
// from the number of them).
int sharedEvery = 20;

struct Files {
    QString linked, free;             // a linked file and a free one of unique names
    QString sharedLinked, sharedFree; // a linked "folder.jpg" and a free one in another folder
    int shared = 0;                   // how many linked files are named "folder.jpg"
};

// The number of the linked file in the middle that is (shared) or is not one of the "folder.jpg".
int middleFile(int files, bool shared)
{
    int k = files / 2;
    while ((k % sharedEvery == sharedEvery / 2) != shared)
        ++k;
    return k;
}

struct Series {
    QVector<double> holds;
    int notYet = 0;
    int wrong = 0;
    qint64 untilKnownMs = -1; // from the first question to the first known answer
};

// One question about each file, timed.
void askBoth(Database& db, const QString& linked, const QString& free, Series* s, const QElapsedTimer& since)
{
    for (bool kept : {true, false}) {
        QElapsedTimer timer;
        timer.start();
        const QString why = FileNaming::whyKept(kept ? linked : free, &db);
        s->holds << timer.nsecsElapsed() / 1e6;
        const bool notYet = why.contains(QLatin1String(notYetText));
        if (notYet)
            ++s->notYet;
        else if (s->untilKnownMs < 0)
            s->untilKnownMs = since.elapsed();
        if (kept ? why.isEmpty() : (!why.isEmpty() && !notYet)) {
            ++s->wrong;
            std::fprintf(stderr, "wrong answer for %s: \"%s\"\n", qPrintable(kept ? linked : free), qPrintable(why));
        }
    }
}

// Questions every few milliseconds while going() holds, then asks more.
Series askWhile(Database& db, const QString& linked, const QString& free, const std::function<bool()>& going,
                int asks)
{
    Series s;
    QElapsedTimer since;
    since.start();
    while (going()) {
        askBoth(db, linked, free, &s, since);
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    for (int i = 0; i < asks; ++i)
        askBoth(db, linked, free, &s, since);
    return s;
}

void print(const char* state, const Series& s, const QString& note = QString())
{
    double longest = 0;
    for (double h : s.holds)
        longest = std::max(longest, h);
    std::printf("%-34s %6d %10.3f ms %9.3f ms %8d %6d %10lld ms  %s\n", state, int(s.holds.size()), longest,
                median(s.holds), s.notYet, s.wrong, s.untilKnownMs, qPrintable(note));
    std::fflush(stdout);
}

bool run(QSqlDatabase& db, const QString& statement)
{
    QSqlQuery q(db);
    if (q.exec(statement))
        return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(statement.left(80)), qPrintable(q.lastError().text()));
    return false;
}

// The database of files linked files, made without the look-up indexes (as an earlier version
// made it), its middle files on disk and free files beside them.
bool makeDatabase(const QString& folder, int files, QString* path, Files* out)
{
    QDir(folder).mkpath(QStringLiteral("files"));
    *path = QDir(folder).filePath(QStringLiteral("linked.tov"));
    if (Database::createNewSQLiteDB(*path) != Database::OpenSuccess)
        return false;
    Database db;
    if (db.open(*path) != Database::OpenSuccess)
        return false;
    const QString prefix = QDir(folder).filePath(QStringLiteral("files/photo "));
    bool ok = db.beginTransaction();
    ok = ok
         && !db.query(QStringLiteral("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                     "INSERT INTO file_paths (path_id, path, rel_path) SELECT k, CASE WHEN k % %2 = %3 "
                                     "THEN ? || 'album ' || k || '/folder.jpg' ELSE ? || 'photo ' || k || '.jpg' END, "
                                     "CASE WHEN k % %2 = %3 THEN 'files/album ' || k || '/folder.jpg' ELSE 'files/photo ' "
                                     "|| k || '.jpg' END FROM n;")
                          .arg(files)
                          .arg(sharedEvery)
                          .arg(sharedEvery / 2),
                      true, {QDir(folder).filePath(QStringLiteral("files/")), prefix})
                 .lastError()
                 .isValid();
    ok = ok
         && !db.query(QStringLiteral("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k+1 FROM n WHERE k<%1) "
                                     "INSERT INTO files (file_id, file_name, file_size, addition_date, "
                                     "modification_date, id_code, load_id, storage_id, data_checksum, internal) "
                                     "SELECT k, CASE WHEN k % %2 = %3 THEN 'folder.jpg' ELSE 'photo ' || k || '.jpg' "
                                     "END, 5, 0, 0, printf('%07d', k), 1, k, 0, 0 FROM n;")
                          .arg(files)
                          .arg(sharedEvery)
                          .arg(sharedEvery / 2))
                 .lastError()
                 .isValid();
    if (!ok || !db.commit())
        return false;
    for (const QString& name : LinkedFileLookup::indexNames() + QStringList{QStringLiteral("files_data_checksum_idx")})
        db.query(QStringLiteral("DROP INDEX IF EXISTS %1;").arg(name), false);
    if (!checkpointed(db))
        return false;
    db.close();
    out->linked = prefix + QString::number(middleFile(files, false)) + QStringLiteral(".jpg");
    out->free = QDir(folder).filePath(QStringLiteral("files/free.jpg"));
    out->sharedLinked =
        QDir(folder).filePath(QStringLiteral("files/album %1/folder.jpg").arg(middleFile(files, true)));
    out->sharedFree = QDir(folder).filePath(QStringLiteral("files/free album/folder.jpg"));
    out->shared = (files + sharedEvery / 2) / sharedEvery;
    return QDir().mkpath(QFileInfo(out->sharedLinked).path()) && QDir().mkpath(QFileInfo(out->sharedFree).path())
           && writeFile(out->linked) && writeFile(out->free) && writeFile(out->sharedLinked)
           && writeFile(out->sharedFree);
}

// Questions about one file, expected kept (linked) or free, timed.
Series askOne(Database& db, const QString& path, bool kept, int asks)
{
    Series s;
    QElapsedTimer since;
    since.start();
    for (int i = 0; i < asks; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QString why = FileNaming::whyKept(path, &db);
        s.holds << timer.nsecsElapsed() / 1e6;
        const bool notYet = why.contains(QLatin1String(notYetText));
        if (notYet)
            ++s.notYet;
        else if (s.untilKnownMs < 0)
            s.untilKnownMs = since.elapsed();
        if (kept ? why.isEmpty() : (!why.isEmpty() && !notYet)) {
            ++s.wrong;
            std::fprintf(stderr, "wrong answer for %s: \"%s\"\n", qPrintable(path), qPrintable(why));
        }
    }
    return s;
}

// The questions about the "folder.jpg" files, once the state has its answers: the linked one
// (found by its path) and the free one (compared with the files of its ending), each apart.
void printShared(Database& db, const char* state, const Files& f, int asks)
{
    print(qPrintable(QStringLiteral("%1, name of %2, linked").arg(QLatin1String(state)).arg(f.shared)),
          askOne(db, f.sharedLinked, true, asks));
    print(qPrintable(QStringLiteral("%1, name of %2, free").arg(QLatin1String(state)).arg(f.shared)),
          askOne(db, f.sharedFree, false, asks));
}

// The indexes of the endings of paths, where this version has them.
QStringList endingIndexNames()
{
    QStringList names;
    for (const QString& name : LinkedFileLookup::indexNames())
        if (name.contains(QLatin1String("ending")))
            names << name;
    return names;
}

// How long a close holds the window's thread while the map of the database is read: opened
// again and again, each time closed a little later in the reading, until a reading was done
// before the close.
void closeState(const QString& path)
{
    Series s;
    for (int delayMs = 0;; delayMs += 20) {
        Database db;
        sharedDatabase = &db;
        if (db.open(path) != Database::OpenSuccess) {
            std::printf("close while the map is read: could not open\n");
            sharedDatabase = nullptr;
            return;
        }
        LinkedFileLookup::prepare(&db);
        QThread::msleep(delayMs);
        const bool read = LinkedFileLookup::isReady(&db);
        QElapsedTimer timer;
        timer.start();
        db.close();
        s.holds << timer.nsecsElapsed() / 1e6;
        sharedDatabase = nullptr;
        if (read || delayMs > 20000)
            break;
    }
    print("close while the map is read", s, QStringLiteral("closed %1 times, 20 ms later each").arg(s.holds.size()));
    // The same closes of the database without a map, for comparison.
    Series plain;
    for (int i = 0; i < s.holds.size(); ++i) {
        Database db;
        sharedDatabase = &db;
        if (db.open(path) == Database::OpenSuccess) {
            QElapsedTimer timer;
            timer.start();
            db.close();
            plain.holds << timer.nsecsElapsed() / 1e6;
        }
        sharedDatabase = nullptr;
    }
    print("close without a map", plain);
}

bool sh(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void readOnlyState(const QString& work, const QString& folder, const QString& path, const Files& files, int asks)
{
    // A read-only view of the database's folder: a bind mount where this user may make one.
    const QString mount = QDir(work).filePath(QStringLiteral("readonly"));
    QDir().mkpath(mount);
    bool mounted = ::geteuid() == 0 && sh(QStringLiteral("mount"), {QStringLiteral("--bind"), folder, mount})
                   && (sh(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), mount})
                       || (sh(QStringLiteral("umount"), {mount}) && false));
    QString dbPath = path, how;
    Files f = files;
    if (mounted) {
        dbPath = QDir(mount).filePath(QFileInfo(path).fileName());
        for (QString* file : {&f.linked, &f.free, &f.sharedLinked, &f.sharedFree})
            *file = QDir(mount).filePath(QDir(folder).relativeFilePath(*file));
        how = QStringLiteral("read-only bind mount");
    } else {
        ::chmod(QFile::encodeName(path).constData(), 0444);
        ::chmod(QFile::encodeName(folder).constData(), 0555);
        how = QStringLiteral("file and folder not writable");
    }
    {
        Database db;
        sharedDatabase = &db;
        if (db.open(dbPath) == Database::OpenSuccess) {
            db.checkAfterOpen();
            const bool noIndexes = !LinkedFileLookup::indexesPresent(&db);
            const Series s = askWhile(
                db, f.linked, f.free, [&] { return !LinkedFileLookup::isReady(&db); }, asks);
            print("read-only mount", s,
                  how + (db.readOnly ? QStringLiteral(", read-only") : QStringLiteral(", WRITABLE?"))
                      + (noIndexes ? QString() : QStringLiteral(", had indexes?")));
            printShared(db, "read-only mount", f, asks);
            db.close();
        } else {
            std::printf("read-only mount: could not open %s\n", qPrintable(dbPath));
        }
        sharedDatabase = nullptr;
    }
    if (mounted)
        sh(QStringLiteral("umount"), {mount});
    else {
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        ::chmod(QFile::encodeName(path).constData(), 0644);
    }
}

void buildingState(const QString& path, const Files& f, int asks)
{
    const QString& linked = f.linked;
    const QString& free = f.free;
    Database db;
    sharedDatabase = &db;
    if (db.open(path) != Database::OpenSuccess) {
        std::printf("indexes being built: could not open\n");
        return;
    }
    QElapsedTimer built;
    built.start();
    db.checkAfterOpen(); // the window's database: the indexes are built in the background
    const bool building = IndexBuilder::instance()->isBuilding();
    const Series during = askWhile(db, linked, free, [&] { return IndexBuilder::instance()->isBuilding(); }, 0);
    const qint64 buildMs = built.elapsed();
    print("indexes being built", during,
          building ? QStringLiteral("build took %1 ms").arg(buildMs) : QStringLiteral("NO BUILD RAN"));
    const Series after = askWhile(db, linked, free, [] { return false; }, asks);
    print("indexed (after the build)", after,
          LinkedFileLookup::indexesPresent(&db) ? QString() : QStringLiteral("INDEXES MISSING"));
    printShared(db, "indexed", f, asks);
    {
        // A free "folder.jpg" in an album among 10,000 others: the folder above is read for
        // links beside the album.
        const QDir albums(QFileInfo(QFileInfo(f.sharedFree).path()).path() + QStringLiteral("/many albums"));
        bool made = true;
        for (int k = 0; k < 10000 && made; ++k)
            made = albums.mkpath(QStringLiteral("album %1").arg(k));
        const QString free = albums.filePath(QStringLiteral("album 5000/folder.jpg"));
        if (made && writeFile(free))
            print(qPrintable(QStringLiteral("indexed, name of %1, free, among 10000 folders").arg(f.shared)),
                  askOne(db, free, false, asks));
    }
    // The first close after the indexes were made, which brings the statistics up to date.
    Series closing;
    QElapsedTimer timer;
    timer.start();
    db.close();
    closing.holds << timer.nsecsElapsed() / 1e6;
    print("close after the indexes were made", closing);
    sharedDatabase = nullptr;
}

// A database indexed by the version before the ending indexes: they are built in the
// background after the open, and the questions about the "folder.jpg" files go on meanwhile.
void endingsBuildingState(const QString& path, const Files& f, int asks)
{
    const QStringList endings = endingIndexNames();
    if (endings.isEmpty()) {
        std::printf("%-34s (no ending indexes in this version)\n", "ending indexes being built");
        return;
    }
    {
        Database db;
        if (db.open(path) != Database::OpenSuccess)
            return;
        for (const QString& name : endings)
            db.query(QStringLiteral("DROP INDEX IF EXISTS %1;").arg(name), false);
        checkpointed(db);
        db.close();
    }
    Database db;
    sharedDatabase = &db;
    if (db.open(path) != Database::OpenSuccess) {
        std::printf("ending indexes being built: could not open\n");
        sharedDatabase = nullptr;
        return;
    }
    printShared(db, "before the ending indexes", f, asks);
    QElapsedTimer built;
    built.start();
    db.checkAfterOpen();
    const bool building = IndexBuilder::instance()->isBuilding();
    const Series during =
        askWhile(db, f.sharedLinked, f.sharedFree, [] { return IndexBuilder::instance()->isBuilding(); }, 0);
    print("ending indexes being built", during,
          building ? QStringLiteral("build took %1 ms").arg(built.elapsed()) : QStringLiteral("NO BUILD RAN"));
    printShared(db, "ending indexes built", f, asks);
    db.close();
    sharedDatabase = nullptr;
}

DBDetails serverDetails(const QString& database, const QString& user = QString(), const QString& password = QString())
{
    return DBDetails(qEnvironmentVariable("TOVIK_PG_HOST"), qEnvironmentVariableIntValue("TOVIK_PG_PORT"), database,
                     user.isEmpty() ? qEnvironmentVariable("TOVIK_PG_USER") : user,
                     user.isEmpty() ? qEnvironmentVariable("TOVIK_PG_PASSWORD") : password);
}

bool serverStatements(const DBDetails& details, const QStringList& statements)
{
    bool ok = true;
    {
        QSqlDatabase c = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("benchServer"));
        c.setHostName(details.host);
        c.setPort(details.port);
        c.setDatabaseName(details.databaseName);
        c.setUserName(details.userName);
        c.setPassword(details.password);
        ok = c.open();
        for (const QString& s : statements)
            ok = ok && run(c, s);
        c.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("benchServer"));
    return ok;
}

void serverStates(int files, const QString& folder, const Files& f, int asks)
{
    const QString& linked = f.linked;
    const QString& free = f.free;
    if (qEnvironmentVariable("TOVIK_PG_HOST").isEmpty()) {
        std::printf("%-34s (run under scripts/with-postgres.sh for its figures)\n", "server, older schema");
        return;
    }
    const QString name = QStringLiteral("tovik_kept_%1").arg(QCoreApplication::applicationPid());
    const QString role = name + QStringLiteral("_user");
    const DBDetails admin = serverDetails(qEnvironmentVariable("TOVIK_PG_ADMIN_DB"));
    if (!serverStatements(admin, {QStringLiteral("CREATE DATABASE %1 TEMPLATE %2")
                                      .arg(name, qEnvironmentVariable("TOVIK_PG_TEMPLATE"))}))
        return;
    const QString prefix = QDir(folder).filePath(QStringLiteral("files/photo "));
    QStringList fill;
    for (const QString& index : LinkedFileLookup::indexNames())
        fill << QStringLiteral("DROP INDEX %1;").arg(index);
    const QString shared = QStringLiteral("g % %1 = %2").arg(sharedEvery).arg(sharedEvery / 2);
    fill << QStringLiteral("INSERT INTO file_paths (path_id, path, rel_path) SELECT g, CASE WHEN %3 THEN '%4' || "
                           "'album ' || g || '/folder.jpg' ELSE '%1' || g || '.jpg' END, CASE WHEN %3 THEN 'files/album "
                           "' || g || '/folder.jpg' ELSE 'files/photo ' || g || '.jpg' END FROM generate_series(1, %2) g;")
                .arg(QString(prefix).replace(QLatin1Char('\''), QStringLiteral("''")))
                .arg(files)
                .arg(shared)
                .arg(QDir(folder).filePath(QStringLiteral("files/")).replace(QLatin1Char('\''), QStringLiteral("''")))
         << QStringLiteral("INSERT INTO files (file_id, file_name, file_size, addition_date, modification_date, "
                           "id_code, load_id, storage_id, data_checksum, internal) SELECT g, CASE WHEN %2 THEN "
                           "'folder.jpg' ELSE 'photo ' || g || '.jpg' END, 5, 0, 0, lpad(to_hex(g), 7, '0'), 1, g, 0, 0 "
                           "FROM generate_series(1, %1) g;")
                .arg(files)
                .arg(shared)
         << QStringLiteral("ANALYZE;") << QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'bench';").arg(role)
         << QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO %1;").arg(role)
         << QStringLiteral("GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA public TO %1;").arg(role);
    if (serverStatements(serverDetails(name), fill)) {
        {
            // A user who may not make the indexes.
            Database db;
            sharedDatabase = &db;
            if (db.open(serverDetails(name, role, QStringLiteral("bench"))) == Database::OpenSuccess) {
                db.checkAfterOpen();
                ServerIndexBuilder::instance()->waitForIdle();
                const Series s = askWhile(
                    db, linked, free, [&] { return !LinkedFileLookup::isReady(&db); }, asks);
                print("server, older schema, not owner", s,
                      LinkedFileLookup::indexesPresent(&db) ? QStringLiteral("INDEXES MADE?") : QString());
                printShared(db, "server, not owner", f, asks);
                db.close();
            }
            sharedDatabase = nullptr;
        }
        {
            // The owner: the indexes are made concurrently meanwhile.
            Database db;
            sharedDatabase = &db;
            if (db.open(serverDetails(name)) == Database::OpenSuccess) {
                QElapsedTimer built;
                built.start();
                db.checkAfterOpen();
                const Series during =
                    askWhile(db, linked, free, [] { return ServerIndexBuilder::instance()->isBuilding(); }, 0);
                print("server, owner, indexes being made", during,
                      QStringLiteral("made concurrently in %1 ms").arg(built.elapsed()));
                const Series after = askWhile(db, linked, free, [] { return false; }, asks);
                print("server, indexed (after)", after,
                      LinkedFileLookup::indexesPresent(&db) ? QString() : QStringLiteral("INDEXES MISSING"));
                printShared(db, "server, indexed", f, asks);
                db.close();
            }
            sharedDatabase = nullptr;
        }
        QStringList drop;
        for (const QString& index : endingIndexNames())
            drop << QStringLiteral("DROP INDEX %1;").arg(index);
        if (!drop.isEmpty() && serverStatements(serverDetails(name), drop)) {
            // The schema of the version before the ending indexes: a user who may not make
            // them, then the owner while they are made.
            {
                Database db;
                sharedDatabase = &db;
                if (db.open(serverDetails(name, role, QStringLiteral("bench"))) == Database::OpenSuccess) {
                    db.checkAfterOpen();
                    ServerIndexBuilder::instance()->waitForIdle();
                    printShared(db, "server, before the endings, not owner", f, asks);
                    db.close();
                }
                sharedDatabase = nullptr;
            }
            {
                Database db;
                sharedDatabase = &db;
                if (db.open(serverDetails(name)) == Database::OpenSuccess) {
                    QElapsedTimer built;
                    built.start();
                    db.checkAfterOpen();
                    const Series during = askWhile(db, f.sharedLinked, f.sharedFree,
                                                   [] { return ServerIndexBuilder::instance()->isBuilding(); }, 0);
                    print("server, ending indexes being made", during,
                          QStringLiteral("made concurrently in %1 ms").arg(built.elapsed()));
                    printShared(db, "server, ending indexes made", f, asks);
                    db.close();
                }
                sharedDatabase = nullptr;
            }
        }
    }
    serverStatements(admin, {QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(name),
                             QStringLiteral("DROP ROLE IF EXISTS %1;").arg(role)});
}

} // namespace

int main(int argc, char** argv)
{
    BenchHome home;
    QCoreApplication app(argc, argv);
    home.useForSettings();
    qInstallMessageHandler(quietMessages);
    int asks = 201;
    int files = 1000000;
    int shared = 0;
    QString work;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--asks") && i + 1 < args.size())
            asks = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--files") && i + 1 < args.size())
            files = qMax(10, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--shared") && i + 1 < args.size())
            shared = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == QLatin1String("--work") && i + 1 < args.size())
            work = args.at(++i);
        else {
            std::fprintf(stderr, "Usage: bench_keptquestion [--files N] [--shared N] [--asks N] [--work FOLDER]\n");
            return 2;
        }
    }
    if (shared > 0)
        sharedEvery = qMax(2, files / shared);
    QTemporaryDir dir(work.isEmpty() ? QDir::tempPath() + QStringLiteral("/kept-XXXXXX")
                                     : work + QStringLiteral("/kept-XXXXXX"));
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("db"));
    QString path;
    Files f;
    QElapsedTimer made;
    made.start();
    if (!dir.isValid() || !QDir().mkpath(folder) || !makeDatabase(folder, files, &path, &f)) {
        std::fprintf(stderr, "the benchmark could not run\n");
        return 1;
    }
    std::printf("question \"may this file be replaced?\" on %d linked files (made in %lld ms), on the window's "
                "thread, a linked and a free file each time\n",
                files, made.elapsed());
    std::printf("%-34s %6s %13s %12s %8s %6s %13s\n", "state", "asks", "longest hold", "median", "not yet",
                "wrong", "until known");
    // Read-only first: the next state adds the indexes.
    readOnlyState(dir.path(), folder, path, f, asks);
    // Before the next state adds the indexes.
    closeState(path);
    buildingState(path, f, asks);
    endingsBuildingState(path, f, asks);
    serverStates(files, folder, f, asks);
    return 0;
}
