// Opens a local database as the program does (read-only when this user cannot write it) and
// exports it whole into a new database and into a shell in the folder given:
// "readonly <0|1> full <result> shell <result> files <n> <n>", n the files of each new file.

#include <QCoreApplication>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>

#include "database/database.h"
#include "importexport/exportinfo.h"
#include "importexport/exportworkerholder.h"
#include "testmain.h"

namespace {
long long filesIn(const QString& path)
{
    long long n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), path);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM files;")) && q.next())
                n = q.value(0).toLongLong();
        }
    }
    QSqlDatabase::removeDatabase(path);
    return n;
}
} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QDir target(QString::fromLocal8Bit(argv[2]));
    Database db;
    if (db.open(QString::fromLocal8Bit(argv[1])) != Database::OpenSuccess)
        return 3;
    db.checkAfterOpen();
    const idList files = db.listResults(QStringLiteral("SELECT file_id FROM files ORDER BY file_id;"));
    std::atomic_bool stop{false};
    int results[2];
    const ExportInfo::ExportType types[2] = {ExportInfo::FullDatabase, ExportInfo::ShellDatabase};
    const QString names[2] = {QStringLiteral("full.tov"), QStringLiteral("shell.tsh")};
    for (int i = 0; i < 2; ++i) {
        ExportInfo info;
        info.type = types[i];
        info.path = target.filePath(names[i]);
        info.fileIds = files;
        info.addFileTags = true;
        ExportWorkerHolder holder(&db, &stop);
        results[i] = holder.exportContents(&info);
    }
    const bool readOnly = db.readOnly;
    db.close();
    std::printf("readonly %d full %d shell %d files %lld %lld\n", readOnly ? 1 : 0, results[0], results[1],
                filesIn(target.filePath(names[0])), filesIn(target.filePath(names[1])));
    std::fflush(stdout);
    return 0;
}
