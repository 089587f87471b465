// A second program on a local database that this program holds open: both programs' adds
// are stored whole, and the database stays sound, whatever the other program opens and
// closes meanwhile.

#include "testmain.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSqlQuery>

#include "addingfixture.h"
#include "databasefixture.h"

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
};

TOVIK_TEST_MAIN(TestSecondProgram)
#include "tst_secondprogram.moc"
