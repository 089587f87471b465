// Another program writing to a local database: opens it with a plain SQLite connection,
// takes the write lock (BEGIN IMMEDIATE) and adds one tag, prints "locked", and holds the
// lock until a line arrives on its standard input; then rolls back and exits.

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
        if (!db.open())
            return 3;
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL;")) || !q.exec(QStringLiteral("BEGIN IMMEDIATE;"))
            || !q.exec(QStringLiteral("INSERT INTO tags VALUES (99, 'other program', '', 0, '');")))
            return 4;
        std::printf("locked\n");
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line);
        q.exec(QStringLiteral("ROLLBACK;"));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    return 0;
}
