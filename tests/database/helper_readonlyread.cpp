// Opens a local database as the program does, reads it as the loading thread does (through
// its read-only connection of its own), asks the index builder for an index, and prints what
// it found: "open <result> readonly <0|1> read <files, -1 when the reading connection read
// nothing> built <0|1>".

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

#include "database/database.h"
#include "database/indexbuilder.h"
#include "database/sqlitereadconnection.h"
#include "testmain.h"

int main(int argc, char** argv)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    int result = 0;
    bool readOnly = false;
    long long files = -1;
    bool built = false;
    {
        Database db;
        result = db.open(QString::fromLocal8Bit(argv[1]));
        if (result == Database::OpenSuccess) {
            db.checkAfterOpen();
            readOnly = db.readOnly;
            std::unique_ptr<SqliteReadConnection> reader = SqliteReadConnection::openFor(&db);
            sqlite3_stmt* count = reader ? reader->statement(QStringLiteral("SELECT COUNT(*) FROM files;"), true) : nullptr;
            if (count && sqlite3_step(count) == SQLITE_ROW)
                files = sqlite3_column_int64(count, 0);
            if (count)
                sqlite3_reset(count);
            reader.reset();
            IndexBuilder* builder = IndexBuilder::instance();
            QObject::connect(builder, &IndexBuilder::finished, builder, [&](const QString&, bool ok) { built = ok; },
                             Qt::DirectConnection);
            builder->build(db.getDBSpecifier().path(),
                           {QStringLiteral("CREATE INDEX IF NOT EXISTS files_name_idx ON files (file_name);")});
            builder->waitForIdle();
        }
    }
    std::printf("open %d readonly %d read %lld built %d\n", result, readOnly ? 1 : 0, files, built ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
