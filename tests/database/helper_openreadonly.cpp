// Opens a local database as the program does and prints what it found:
// "open <result> readonly <0|1> tags <count>".

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>

#include "database/database.h"
#include "testmain.h"

int main(int argc, char** argv)
{
    // Installed first, so that messages from the preparation are dropped too.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QTemporaryDir home;
    tovikPrepareTestEnvironment(home.path());
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    int result = 0;
    bool readOnly = false;
    // Stays -1 when the open fails or the count gives no row; 0 therefore means a table that was
    // read and is empty.
    long long tags = -1;
    {
        // The inner block destroys the database object before the result line is printed.
        Database db;
        result = db.open(QString::fromLocal8Bit(argv[1]));
        if (result == Database::OpenSuccess) {
            db.checkAfterOpen();
            readOnly = db.readOnly;
            const QSqlQuery q = db.query(QStringLiteral("SELECT COUNT(*) FROM tags;"));
            tags = q.isValid() ? q.value(0).toLongLong() : -1;
        }
    }
    std::printf("open %d readonly %d tags %lld\n", result, readOnly ? 1 : 0, tags);
    std::fflush(stdout);
    return 0;
}
