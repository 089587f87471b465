#include "testmain.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <atomic>
#include <QProcess>
#include <QRegularExpression>

#include "adding/externalfileadder.h"
#include "adding/stopper.h"
#include "addingfixture.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"

using namespace AddingFixture;

namespace {

// One program of the two, as a helper process on the shared database.
class Program
{
public:
    QProcess process;
    QStringList lines; // what the last command printed

    bool start(const QString& database)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationDirPath() + "/helper_twousers", {database});
        return readUntil("ready", 30000);
    }
    void send(const QString& command)
    {
        lines.clear();
        process.write(command.toUtf8() + "\n");
        process.waitForBytesWritten(10000);
    }
    // Reads lines until one starts with `last`; false when the program ends or stays silent.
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
    QStringList linesStartingWith(const QString& word) const
    {
        QStringList found;
        for (const QString& l : lines)
            if (l.startsWith(word + QLatin1Char(' ')))
                found << l.mid(word.size() + 1);
        return found;
    }
    bool quit()
    {
        send("quit");
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
};

// The files one program adds in one round: a folder with an empty, a small and a large
// file, and a subfolder. The two programs' folders have the same names, in other letter
// cases, so that their folder tags meet.
struct Batch {
    QString folder;
    QString lateFolder;
    QMap<QString, QByteArray> contents; // file name -> bytes
    QMap<QString, QStringList> folderTags; // file name -> lower-case folder tag names
};

Batch writeBatch(const QString& base, const QString& program, int round, bool upper, qint64 largeSize)
{
    Batch b;
    const QString top = (upper ? QStringLiteral("TRIPS%1") : QStringLiteral("Trips%1")).arg(round);
    const QString inner = upper ? QStringLiteral("ITALY") : QStringLiteral("Italy");
    b.folder = QStringLiteral("%1/%2/r%3/%4").arg(base, program).arg(round).arg(top);
    const QString prefix = QStringLiteral("%1%2-").arg(program).arg(round);
    b.contents[prefix + "small.txt"] = prefix.toUtf8() + " small";
    if (largeSize > 0) {
        // Two programs' empty files have the same contents: the second is a duplicate, which
        // the program adds as asked.
        b.contents[prefix + "empty.bin"] = QByteArray();
        b.contents[prefix + "large.bin"] = patternBytes(largeSize, quint32(round * 7 + (upper ? 1 : 0)));
    }
    for (auto it = b.contents.cbegin(); it != b.contents.cend(); ++it) {
        writeFile(b.folder + "/" + it.key(), it.value());
        b.folderTags[it.key()] = QStringList{top.toLower()};
    }
    const QString innerName = prefix + "inner.txt";
    b.contents[innerName] = prefix.toUtf8() + " inner";
    writeFile(b.folder + "/" + inner + "/" + innerName, b.contents[innerName]);
    b.folderTags[innerName] = QStringList{QStringLiteral("italy"), top.toLower()};
    // A second folder, added by itself afterwards.
    const QString late = (upper ? QStringLiteral("LATE%1") : QStringLiteral("Late%1")).arg(round);
    b.lateFolder = QStringLiteral("%1/%2/r%3/%4").arg(base, program).arg(round).arg(late);
    const QString lateName = prefix + "late.txt";
    b.contents[lateName] = prefix.toUtf8() + " late";
    writeFile(b.lateFolder + "/" + lateName, b.contents[lateName]);
    b.folderTags[lateName] = QStringList{late.toLower()};
    return b;
}

QStringList column(Database* db, const QString& statement, const QVariantList& values = QVariantList())
{
    QStringList out;
    QSqlQuery q = db->query(statement, true, values);
    if (q.isValid())
        do
            out << q.value(0).toString();
        while (q.next());
    return out;
}

} // namespace

// Two programs on one database at the same time.
class TestTwoUsers : public QObject
{
    Q_OBJECT

    QTemporaryDir sources;

    // Runs rounds of two programs adding folders at once while creating the same tag names;
    // the first also links and unlinks tags. Checks what the database holds after each round.
    void twoPrograms(Database* db, const QString& where, int rounds, qint64 largeSize, bool onServer)
    {
        Program programs[2];
        for (Program& p : programs)
            QVERIFY(p.start(where));
        QSet<QPair<QString, QString>> links; // (file id, tag id) made and still there
        QSet<QPair<QString, QString>> unlinked;
        for (int round = 1; round <= rounds; ++round) {
            const Batch batches[2] = {writeBatch(sources.path(), where.contains("pg:") ? "ps" : "ls", round, false,
                                                 largeSize),
                                      writeBatch(sources.path(), where.contains("pg:") ? "qs" : "ms", round, true,
                                                 largeSize)};
            // The same names at the same moment, in other letter cases; one name of its own.
            const QString namesA = QStringLiteral("Shared%1,Common%1,Own%1").arg(round);
            const QString namesB = QStringLiteral("SHARED%1,common%1").arg(round);
            // On a local file one program's add holds the other's edits back until it ends: there
            // the names come first, then the folders.
            programs[0].send(QStringLiteral("round %1 %2 %3").arg(onServer ? batches[0].folder : "-", namesA).arg(onServer ? 1 : 0));
            programs[1].send(QStringLiteral("round %1 %2 0").arg(onServer ? batches[1].folder : "-", namesB));
            QStringList roundLines[2];
            for (int i = 0; i < 2; ++i) {
                Program& p = programs[i];
                QVERIFY2(p.readUntil("done"), qPrintable(p.lines.join('\n')));
                QCOMPARE(p.linesStartingWith("error"), QStringList());
                QCOMPARE(p.linesStartingWith("failed"), QStringList());
                QCOMPARE(p.linesStartingWith("told"), QStringList());
                roundLines[i] = p.lines;
            }
            // Then both add a folder again, at once, and edit nothing more.
            QStringList folders[2] = {{batches[0].lateFolder}, {batches[1].lateFolder}};
            if (!onServer) {
                folders[0].prepend(batches[0].folder);
                folders[1].prepend(batches[1].folder);
            }
            for (int step = 0; step < folders[0].size(); ++step) {
                for (int i = 0; i < 2; ++i)
                    programs[i].send("add " + folders[i].at(step));
                for (Program& p : programs) {
                    QVERIFY2(p.readUntil("done"), qPrintable(p.lines.join('\n')));
                    QCOMPARE(p.linesStartingWith("error"), QStringList());
                }
            }
            for (int i = 0; i < 2; ++i)
                programs[i].lines = roundLines[i];

            // Every file of both batches is there once, with its bytes and its folder tags.
            for (const Batch& b : batches) {
                for (auto it = b.contents.cbegin(); it != b.contents.cend(); ++it) {
                    const QStringList ids = column(db, "SELECT file_id FROM files WHERE file_name=?;", {it.key()});
                    QCOMPARE(ids.size(), 1);
                    QVERIFY2(storedContents(db, ids.first().toULongLong()) == it.value(), qPrintable(it.key()));
                    // The folder tags (links made by hand to the tags "Own", "Shared", "Common" are
                    // checked below).
                    QStringList tags = column(db,
                                              "SELECT lower(tag_name) FROM tags, file_tag WHERE tags.tag_id=file_tag.tag_id "
                                              "AND file_tag.file_id=" + ids.first() + " ORDER BY lower(tag_name);");
                    tags.erase(std::remove_if(tags.begin(), tags.end(),
                                              [](const QString& t) {
                                                  return t.startsWith("own") || t.startsWith("shared") ||
                                                         t.startsWith("common");
                                              }),
                               tags.end());
                    QCOMPARE(tags, b.folderTags.value(it.key()));
                }
            }
            QCOMPARE(storageProblems(db), QStringList());

            // Each name once; each shared name was stored by one program and refused to the
            // other as taken.
            QCOMPARE(column(db, "SELECT lower(tag_name) FROM tags WHERE tag_name <> '' GROUP BY lower(tag_name) "
                                "HAVING COUNT(*) > 1;"),
                     QStringList());
            for (const QString& name : {QStringLiteral("shared%1"), QStringLiteral("common%1")}) {
                const QString lower = name.arg(round);
                QCOMPARE(column(db, "SELECT tag_id FROM tags WHERE lower(tag_name)=?;", {lower}).size(), 1);
                int made = 0, taken = 0;
                for (const Program& p : programs) {
                    for (const QString& n : p.linesStartingWith("made"))
                        made += n.toLower() == lower;
                    for (const QString& n : p.linesStartingWith("taken"))
                        taken += n.toLower() == lower;
                }
                QCOMPARE(made, 1);
                QCOMPARE(taken, 1);
            }
            QVERIFY(programs[0].linesStartingWith("made").contains(QStringLiteral("Own%1").arg(round)));

            // Every link as made and unmade.
            for (const QString& l : programs[0].linesStartingWith("linked")) {
                const QStringList ft = l.split(' ');
                links.insert({ft.at(0), ft.at(1)});
            }
            for (const QString& l : programs[0].linesStartingWith("unlinked")) {
                const QStringList ft = l.split(' ');
                links.remove({ft.at(0), ft.at(1)});
                unlinked.insert({ft.at(0), ft.at(1)});
            }
            QVERIFY(!onServer || round == 1 || !links.isEmpty());
            for (const auto& ft : links)
                QCOMPARE(column(db, "SELECT COUNT(*) FROM file_tag WHERE file_id=" + ft.first + " AND tag_id=" + ft.second +
                                        ";"),
                         QStringList{"1"});
            for (const auto& ft : unlinked)
                QCOMPARE(column(db, "SELECT COUNT(*) FROM file_tag WHERE file_id=" + ft.first + " AND tag_id=" + ft.second +
                                        ";"),
                         QStringList{"0"});

            // Each program's check before its next edit sees the other's last add (and reloads),
            // although both recorded their own changes after the other's commits.
            if (onServer) {
                for (Program& p : programs) {
                    p.send("check");
                    QVERIFY(p.readUntil("uptodate"));
                    QCOMPARE(p.lines.last(), QStringLiteral("uptodate 0"));
                }
            }
        }
        QVERIFY(!onServer || !unlinked.isEmpty());
        for (Program& p : programs)
            QVERIFY(p.quit());
    }

private slots:
    void init()
    {
        resetAddingSettings();
    }

    void twoProgramsOnAServer()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()));
        QVERIFY(db.isOpen());
        twoPrograms(&db, "pg:" + pg.name(), 3, 10000001, true);
    }

    void twoProgramsOnALocalFile()
    {
        TestDatabase t;
        QVERIFY(t.db && t.db->isOpen());
        // A local database has no record of changes (every check passes there), and one
        // program's add holds the others' edits back: the same names at once are the case.
        twoPrograms(t.db, t.path, 2, 0, false);
    }

    // A file whose ID code another program stores while this one writes (invisible to the
    // code's check until that program commits) is added with a new code, not lost.
    void idCodeTakenMeanwhile()
    {
        PgTestDatabase pg;
        TOVIK_REQUIRE_PG(pg);
        Database db(DBSpecifier(pg.details()));
        QVERIFY(db.isOpen());
        sharedDatabase = &db;
        BrowsingTreeAdministrator::instance()->updateQueriesManager();
        const QString file = sources.filePath("codes/clash.txt");
        QVERIFY(writeFile(file, "clash"));

        // The code the add will draw first.
        FileAdder::seedIdCodes(4711);
        QString first;
        {
            UnStoppable never;
            ExternalFileAdder probe(&db, &never);
            first = probe.generateIdCode();
        }
        QVERIFY(!first.isEmpty());
        FileAdder::seedIdCodes(4711);

        // The other program holds a file with that code uncommitted until the add waits for it,
        // or until the add has ended without waiting.
        QString otherProblem;
        std::atomic_bool addEnded{false};
        QThread* other = QThread::create([&] {
            {
                QSqlDatabase c = PgTestDatabase::addConnection(pg.details(), "other program");
                QSqlQuery q(c);
                if (!c.transaction() ||
                    !q.prepare("INSERT INTO files VALUES (1000000, 'theirs', '', 0, 0, 0, ?, 1, 1, 0, 0, 1);")) {
                    otherProblem = c.lastError().text();
                    return;
                }
                q.addBindValue(first);
                if (!q.exec())
                    otherProblem = q.lastError().text();
                bool waitedFor = false;
                // Only against a hang: the add ends or waits.
                QDeadlineTimer deadline(600000);
                while (!waitedFor && !addEnded && !deadline.hasExpired()) {
                    QSqlQuery w(c);
                    // Inside a transaction the server keeps what pg_stat_activity showed at its
                    // first reading: the add's connection, made later, would never be seen.
                    w.exec("SELECT pg_stat_clear_snapshot();");
                    waitedFor = w.exec("SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND pid IN "
                                           "(SELECT pid FROM pg_stat_activity WHERE datname=current_database());") && w.next() &&
                                w.value(0).toInt() > 0;
                    if (!waitedFor)
                        QThread::msleep(10);
                }
                if (!waitedFor)
                    otherProblem = "the add never waited for the other program's file";
                c.commit();
                c.close();
            }
            QSqlDatabase::removeDatabase("other program");
        });
        other->start();
        bool addRan = false;
        QStringList errors;
        {
            WorkerRun run;
            addRan = run.add({file});
            errors = run.errors;
        }
        addEnded = true;
        other->wait();
        delete other;
        QVERIFY(addRan);
        QCOMPARE(errors, QStringList());
        QCOMPARE(otherProblem, QString());

        const QStringList codes = column(&db, "SELECT id_code FROM files WHERE file_name='clash.txt';");
        QCOMPARE(codes.size(), 1);
        QVERIFY(codes.first() != first);
        QVERIFY(QRegularExpression("^[BCDFGHJKLMNPRSTVWXYZ]{4}[2-9]{3}$").match(codes.first()).hasMatch());
        QCOMPARE(column(&db, "SELECT id_code FROM files WHERE file_name='theirs';"), QStringList{first});
        const id added = column(&db, "SELECT file_id FROM files WHERE file_name='clash.txt';").first().toULongLong();
        QVERIFY(storedContents(&db, added) == "clash");
        sharedDatabase = nullptr;
    }
};

TOVIK_TEST_MAIN(TestTwoUsers)
#include "tst_twousers.moc"
