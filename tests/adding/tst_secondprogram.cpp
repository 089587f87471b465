// A second program on a local database that this program holds open: both programs' adds
// are stored whole, and the database stays sound, whatever the other program opens and
// closes meanwhile.

#include "testmain.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSqlQuery>

#include "addingfixture.h"
#include "databasefixture.h"
#include "pgtestdatabase.h"

namespace {

// One program, as a helper process on the database.
class Program
{
public:
    QProcess process;
    QStringList lines; // what the last command printed

    bool start(const QString& database)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationDirPath() + "/helper_sharedadd", {database});
        return readUntil("ready", 30000);
    }
    bool run(const QString& command, const QString& last)
    {
        lines.clear();
        process.write(command.toUtf8() + "\n");
        process.waitForBytesWritten(10000);
        return readUntil(last);
    }
    bool quit()
    {
        process.write("quit\n");
        process.closeWriteChannel();
        return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }
    // Reads lines until one starts with one of the words; that word, or empty text when the
    // program ends or stays silent.
    QString readUntilOneOf(const QStringList& words, int timeoutMs = 120000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                lines << line;
                for (const QString& w : words)
                    if (line.startsWith(w))
                        return w;
            }
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return QString();
            process.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 1000))));
        }
    }
    bool readUntil(const QString& last, int timeoutMs = 120000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                lines << line;
                if (line.startsWith(last))
                    return true;
            }
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(int(qMax<qint64>(1, qMin<qint64>(deadline.remainingTime(), 1000))));
        }
    }
    QStringList errors() const { return lines.filter(QRegularExpression("^error ")); }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

QStringList rows(const QString& path, const QString& statement)
{
    QStringList found;
    const QString name = QStringLiteral("check");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(statement))
                while (q.next())
                    found << q.value(0).toString();
            else
                found << QStringLiteral("failed: ") + statement;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return found;
}

} // namespace

class TestSecondProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int cases = 0;

    QStringList writeFolder(const QString& folder, const QString& stem, int count)
    {
        QStringList names;
        for (int i = 1; i <= count; ++i) {
            const QString name = QStringLiteral("%1%2.txt").arg(stem).arg(i);
            AddingFixture::writeFile(dir.filePath(folder + "/" + name), (stem + QString::number(i)).toUtf8().repeated(50));
            names << name;
        }
        return names;
    }

private slots:
    // The first program holds its add open at the duplicate question; meanwhile a second
    // program opens and closes the database, and another adds a batch and closes. Each
    // program's files are all stored, and the database is sound.
    void bothProgramsAddsAreStoredWhole_data()
    {
        QTest::addColumn<bool>("secondLooksFirst");
        QTest::newRow("a second program adds") << false;
        QTest::newRow("a second program opens and closes, then one adds") << true;
    }
    void bothProgramsAddsAreStoredWhole()
    {
        QFETCH(bool, secondLooksFirst);
        const QString tag = QStringLiteral("case%1").arg(++cases);
        const QString path = dir.filePath(tag + ".tov");
        QCOMPARE(Database::createNewSQLiteDB(path), int(Database::OpenSuccess));
        QVERIFY(AddingFixture::writeFile(dir.filePath(tag + "-earlier/earlier.txt"), QByteArray("twin").repeated(50)));
        QStringList expected{"earlier.txt"};
        expected << writeFolder(tag + "-first", "first", 20);
        AddingFixture::writeFile(dir.filePath(tag + "-first/twin.txt"), QByteArray("twin").repeated(50));
        expected << "twin.txt";
        expected << writeFolder(tag + "-second", "second", 20);
        expected << writeFolder(tag + "-later", "later", 5);

        Program first;
        QVERIFY(first.start(path));
        QVERIFY(first.run("add " + dir.filePath(tag + "-earlier"), "done"));
        QCOMPARE(first.errors(), QStringList());
        QVERIFY2(first.run("hold " + dir.filePath(tag + "-first"), "asking"), qPrintable(first.lines.join('\n')));
        QVERIFY2(first.lines.last() != QStringLiteral("asking failed") && first.lines.last() != QStringLiteral("asking 0"),
                 qPrintable(first.lines.last()));

        if (secondLooksFirst) {
            // Another window on the same file, opened and closed.
            Program looker;
            QVERIFY(looker.start(path));
            QVERIFY(looker.run("count", "files"));
            QVERIFY(looker.quit());
            QVERIFY(QFileInfo::exists(path + "-wal"));
        }
        Program second;
        QVERIFY(second.start(path));
        // The second program's add waits for the first one's, which the user answers now.
        second.process.write(("add " + dir.filePath(tag + "-second") + "\n").toUtf8());
        QVERIFY(first.run("answer", "done"));
        QCOMPARE(first.errors(), QStringList());
        QVERIFY(second.readUntil("done"));
        QCOMPARE(second.errors(), QStringList());
        QVERIFY(second.quit());
        QVERIFY2(QFileInfo::exists(path + "-wal"), "the write-ahead log in use was deleted");

        // The first program goes on adding, then ends.
        QVERIFY(first.run("add " + dir.filePath(tag + "-later"), "done"));
        QCOMPARE(first.errors(), QStringList());
        QVERIFY(first.run("count", "files"));
        QCOMPARE(first.lines.last(), QStringLiteral("files %1").arg(expected.size()));
        QVERIFY(first.quit());

        QCOMPARE(rows(path, "PRAGMA integrity_check;"), QStringList{"ok"});
        expected.sort();
        QCOMPARE(rows(path, "SELECT file_name FROM files ORDER BY file_name;"), expected);
    }

    // Two programs add the same files at the same moment: the second add is made while the
    // first one is held open at its duplicate question, before anything of it is committed.
    // The second waits for the first, and then finds its files as an add made afterwards
    // would: the copied files are duplicates that the user is asked about, the linked ones
    // are the very files already in the database and are left out without a question. Each
    // content (each linked path) is stored once, or as often as the user keeps it.
    void sameFilesAddedAtOnceAreStoredOnce_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("keep");
        for (bool server : {true, false}) {
            const char* where = server ? "server" : "local file";
            QTest::addRow("%s, copied, duplicates declined", where) << server << false << false;
            QTest::addRow("%s, copied, duplicates kept", where) << server << false << true;
            QTest::addRow("%s, linked, duplicates declined", where) << server << true << false;
            QTest::addRow("%s, linked, duplicates kept", where) << server << true << true;
        }
    }
    void sameFilesAddedAtOnceAreStoredOnce()
    {
        QFETCH(bool, server);
        QFETCH(bool, link);
        QFETCH(bool, keep);
        const QString tag = QStringLiteral("once%1").arg(++cases);
        QStringList paths;
        QMap<QString, QByteArray> contents;
        for (const QString& name : writeFolder(tag, "same", 12)) {
            paths << dir.filePath(tag + "/" + name);
            contents[name] = AddingFixture::readFile(paths.last());
        }
        PgTestDatabase pg;
        QString where;
        if (server) {
            TOVIK_REQUIRE_PG(pg);
            where = "pg:" + pg.name();
        } else {
            where = dir.filePath(tag + ".tov");
            QCOMPARE(Database::createNewSQLiteDB(where), int(Database::OpenSuccess));
        }

        Program first, second;
        for (Program* p : {&first, &second}) {
            QVERIFY(p->start(where));
            QVERIFY(p->run(QStringLiteral("link %1").arg(link ? 1 : 0), "done"));
        }
        const QString hold = "hold " + paths.join(' ');
        QVERIFY2(first.run(hold, "asking"), qPrintable(first.lines.join('\n')));
        QCOMPARE(first.lines.last(), QStringLiteral("asking 0"));
        // The second add starts while the first is open; it waits for it (or, if nothing
        // orders the two, goes on and asks at once).
        second.lines.clear();
        second.process.write((hold + "\n").toUtf8());
        const QString seen = second.readUntilOneOf({"waiting", "asking"});
        QVERIFY2(!seen.isEmpty(), qPrintable(second.lines.join('\n')));
        QVERIFY(first.run("answer none", "done"));
        QCOMPARE(first.errors(), QStringList());
        if (seen == QLatin1String("waiting"))
            QVERIFY2(second.readUntil("asking"), qPrintable(second.lines.join('\n')));
        // Told: the copied files are content matches of the first program's; the linked ones
        // are already there, and nothing is asked.
        QCOMPARE(second.lines.last(), QStringLiteral("asking %1").arg(link ? 0 : paths.size()));
        QVERIFY(second.run(keep ? "answer" : "answer none", "done"));
        QCOMPARE(second.errors(), QStringList());
        QVERIFY(first.quit());
        QVERIFY(second.quit());

        Database db(server ? DBSpecifier(pg.details()) : DBSpecifier(where));
        QVERIFY(db.isOpen());
        const int copies = !link && keep ? 2 : 1;
        QCOMPARE(db.query("SELECT COUNT(*) FROM files;").value(0).toInt(), copies * paths.size());
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            const idList ids = db.listResults("SELECT file_id FROM files WHERE file_name=? ORDER BY file_id;", {it.key()});
            QCOMPARE(ids.size(), copies);
            for (id f : ids)
                QVERIFY(AddingFixture::storedContents(&db, f) == it.value());
        }
        if (link) {
            QCOMPARE(db.query("SELECT COUNT(*) FROM file_paths;").value(0).toInt(), paths.size());
            QCOMPARE(db.query("SELECT COUNT(DISTINCT path) FROM file_paths;").value(0).toInt(), paths.size());
        }
        QCOMPARE(AddingFixture::storageProblems(&db), QStringList());
    }
};

TOVIK_TEST_MAIN(TestSecondProgram)
#include "tst_secondprogram.moc"
