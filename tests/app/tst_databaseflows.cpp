// The ways of reaching a database, driven without a window: what each flow tells the window,
// in which order, and what a refused database leaves as it was.

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/databaseflows.h"
#include "app/mainwindow.h"
#include "app/platformdialogs.h"
#include "app/startup.h"
#include "database/database.h"
#include "database/databaseswitchobserver.h"
#include "database/opendatabasefiles.h"
#include "files/fileexportrequest.h"
#include "databasefixture.h"
#include "ladderfixture.h"
#include "pgtestdatabase.h"
#include "recordingprompter.h"
#include "scripteddialogs.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

// A new, empty database; the folder is one per test.
QString makeDatabase(const QString& folder, const QString& name)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    return Database::createNewSQLiteDB(path) == Database::OpenSuccess ? path : QString();
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The shared database of the process, starting on a file and opened by the flows; gone
// with the test.
struct SharedDatabase {
    explicit SharedDatabase(const QString& path) { Startup::createSharedDatabase(DBSpecifier(path)); }
    ~SharedDatabase()
    {
        delete sharedDatabase;
        sharedDatabase = nullptr;
    }
};

// Notes what it is told, with the database the shared instance is on at that moment.
struct RecordingSwitchObserver : DatabaseSwitchObserver {
    QStringList calls;
    QString now() const
    {
        return sharedDatabase && sharedDatabase->isOpen() ? QFileInfo(sharedDatabase->getDBSpecifier().path()).fileName()
                                                          : QStringLiteral("closed");
    }
    void beforeSwitch() override { calls << "before, on " + now(); }
    void afterSwitch() override { calls << "after, on " + now(); }
};

} // namespace

class TestDatabaseFlows : public WindowTestCase
{
    Q_OBJECT

    QStringList events;

    // Records every signal of the flows as one line of text, in the order they came.
    void follow(DatabaseFlows& flows)
    {
        events.clear();
        const auto note = [this](const QString& text) { events << text; };
        connect(&flows, &DatabaseFlows::stateChanged, this,
                [note](Database::ConnectionState s) { note(s == Database::OPEN ? "state open" : "state closed"); });
        connect(&flows, &DatabaseFlows::leavingDatabase, this, [note] { note("leaving"); });
        connect(&flows, &DatabaseFlows::disconnecting, this, [note] { note("disconnecting"); });
        connect(&flows, &DatabaseFlows::titleChanged, this, [note](const QString& t) { note("title " + t); });
        connect(&flows, &DatabaseFlows::databaseSwitched, this, [note] { note("switched"); });
        connect(&flows, &DatabaseFlows::viewsEnabledChanged, this,
                [note](bool on) { note(on ? "views on" : "views off"); });
        connect(&flows, &DatabaseFlows::showDatabase, this,
                [note](bool restore) { note(restore ? "show, restoring" : "show"); });
        connect(&flows, &DatabaseFlows::commandsFollow, this, [note](Database::ConnectionState s) {
            note(s == Database::OPEN ? "commands open" : "commands closed");
        });
        connect(&flows, &DatabaseFlows::databaseClosed, this, [note] { note("closed"); });
        connect(&flows, &DatabaseFlows::recentDatabasesChanged, this, [note] { note("recent"); });
    }

    QString folder() const
    {
        return dir.filePath(QString(QTest::currentTestFunction()) + QLatin1Char('-')
                            + QString(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    }

    QStringList recentNames(const DatabaseFlows& flows)
    {
        QStringList names;
        for (const DBSpecifierLackingPassword& entry : flows.recentDatabaseList())
            names << QFileInfo(entry.path()).fileName();
        return names;
    }

private slots:
    // Start-up, "Open" and "New Local Database" each tell the window, in this order, that
    // the old database is left, that every connection moved, what to show and how the
    // commands stand; the recent list has the newest first.
    void eachWayOfOpeningTellsTheWindowInOrder()
    {
        const QString a = makeDatabase(folder(), "a.tov");
        QVERIFY(!a.isEmpty());
        const QString b = makeDatabase(folder(), "b.tov");
        SharedDatabase shared(a);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        follow(flows);
        flows.loadRecentDatabases();
        flows.openStartDatabase();
        QCOMPARE(events, (QStringList{"recent", "leaving", "state open", "switched", "views on", "recent",
                                      "show, restoring", "commands open", "commands open"}));
        QCOMPARE(flows.connectionState(), Database::OPEN);

        events.clear();
        dialogs.file = [&](QWidget*, const QString& caption, const QString&, const QString& filter, bool saving) {
            events << QStringLiteral("asked %1 %2 %3").arg(caption, filter).arg(saving);
            return b;
        };
        QVERIFY(flows.openLocalDatabaseWithPrompt());
        // The connections to the database left close before they open on the other one.
        QCOMPARE(events, (QStringList{"asked Open Database *.tov 0", "leaving", "state closed", "state open", "switched",
                                      "views on", "recent", "show, restoring", "commands open", "commands open"}));
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), b);
        QCOMPARE(recentNames(flows), (QStringList{"b.tov", "a.tov"}));

        events.clear();
        const QString fresh = QDir(folder()).filePath("fresh");
        dialogs.file = [&](QWidget*, const QString& caption, const QString&, const QString& filter, bool saving) {
            events << QStringLiteral("asked %1 %2 %3").arg(caption, filter).arg(saving);
            return fresh;
        };
        flows.newDatabase();
        QCOMPARE(events, (QStringList{"leaving", "asked Create New Database *.tov 1", "state closed", "state open",
                                      "switched", "recent", "show"}));
        QCOMPARE(recentNames(flows), (QStringList{"fresh.tov", "b.tov", "a.tov"}));
        QCOMPARE(prompter->count(), 0);
    }

    // Every way from one open database to another closes the old one once and announces the
    // new one open once: each announcement reloads every view.
    void eachWayAnnouncesTheDatabaseOpenOnce_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("new") << "new";
        QTest::newRow("open local") << "open";
        QTest::newRow("recent") << "recent";
        QTest::newRow("server") << "server";
    }
    void eachWayAnnouncesTheDatabaseOpenOnce()
    {
        QFETCH(QString, way);
        std::unique_ptr<PgTestDatabase> server;
        if (way == "server") {
            server.reset(new PgTestDatabase);
            TOVIK_REQUIRE_PG(*server);
        }
        const QString a = makeDatabase(folder(), "a.tov");
        const QString b = makeDatabase(folder(), "b.tov");
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        SharedDatabase shared(b);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.openStartDatabase();
        QVERIFY(flows.openDatabase(DBSpecifier(a)));
        QCOMPARE(recentNames(flows), (QStringList{"a.tov", "b.tov"}));
        follow(flows);
        if (way == "new") {
            const QString fresh = QDir(folder()).filePath("fresh.tov");
            dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return fresh; };
            flows.newDatabase();
            QCOMPARE(sharedDatabase->getDBSpecifier().path(), fresh);
        } else if (way == "open") {
            dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return b; };
            QVERIFY(flows.openLocalDatabaseWithPrompt());
            QCOMPARE(sharedDatabase->getDBSpecifier().path(), b);
        } else if (way == "recent") {
            flows.openRecentDatabase(flows.recentDatabaseList().at(1));
            QCOMPARE(sharedDatabase->getDBSpecifier().path(), b);
        } else {
            QVERIFY(flows.openRemoteDatabase(server->details()));
            QVERIFY(!sharedDatabase->isLocal());
        }
        QVERIFY(sharedDatabase->isOpen());
        QCOMPARE(events.count("state closed"), 1);
        QCOMPARE(events.count("state open"), 1);
        QVERIFY(events.indexOf("state closed") < events.indexOf("state open"));
        QCOMPARE(flows.connectionState(), Database::OPEN);
        QCOMPARE(prompter->count(), 0);
    }

    // The observer handed to the flows hears of every switch while the old database is still
    // open and again once the new one is; a file that cannot be opened switches nothing.
    void theSwitchObserverSurroundsEverySwitch()
    {
        const QString a = makeDatabase(folder(), "a.tov");
        const QString b = makeDatabase(folder(), "b.tov");
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        SharedDatabase shared(a);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        RecordingSwitchObserver observer;
        flows.setSwitchObserver(&observer);
        flows.openStartDatabase();
        QCOMPARE(observer.calls, (QStringList{"before, on closed", "after, on a.tov"}));

        observer.calls.clear();
        dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return b; };
        QVERIFY(flows.openLocalDatabaseWithPrompt());
        QCOMPARE(observer.calls, (QStringList{"before, on a.tov", "after, on b.tov"}));

        observer.calls.clear();
        const QString missing = QDir(folder()).filePath("missing.tov");
        dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return missing; };
        QVERIFY(!flows.openLocalDatabaseWithPrompt());
        QCOMPARE(observer.calls, QStringList());
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), b);
    }

    // A file that cannot be opened leaves the open database, the recent list and the file
    // itself as they were, with one box saying why.
    void aRefusedFileLeavesEverythingAsItWas_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("missing") << "missing" << "Failed to Open Database";
        QTest::newRow("not a database") << "garbage" << "Failed to Open Database";
        QTest::newRow("upgrade declined") << "older" << "Upgrade database";
    }
    void aRefusedFileLeavesEverythingAsItWas()
    {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        const QString a = makeDatabase(folder(), "a.tov");
        QVERIFY(!a.isEmpty());
        const QString bad = QDir(folder()).filePath(kind + ".tov");
        if (kind == "garbage") {
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        } else if (kind == "older") {
            QVERIFY(ladderfixture::make(bad, "0.5.3"));
            prompter->standardAnswers.enqueue(QMessageBox::Cancel);
        }
        const QByteArray before = bytesOf(bad);
        SharedDatabase shared(a);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.loadRecentDatabases();
        flows.openStartDatabase();
        follow(flows);

        dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return bad; };
        QVERIFY(!flows.openLocalDatabaseWithPrompt());
        QCOMPARE(events, QStringList());
        QCOMPARE(flows.connectionState(), Database::OPEN);
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), a);
        QVERIFY(sharedDatabase->isOpen());
        QCOMPARE(recentNames(flows), QStringList{"a.tov"});
        QCOMPARE(bytesOf(bad), before);
        QCOMPARE(QFile::exists(bad), kind != "missing");
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, title);
    }

    // While the upgrade question waits, the trial connection has the older database open:
    // the file is one of the program's open database files then, and no longer afterwards.
    void trialConnectionHoldsItsFile()
    {
        const QString a = makeDatabase(folder(), "a.tov");
        QVERIFY(!a.isEmpty());
        const QString older = QDir(folder()).filePath("older.tov");
        QVERIFY(ladderfixture::make(older, "0.5.3"));
        SharedDatabase shared(a);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.loadRecentDatabases();
        flows.openStartDatabase();
        struct AskingPrompter : RecordingPrompter {
            QString path;
            bool heldWhileAsked = false;
            QMessageBox::StandardButton message(QMessageBox::Icon icon, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton, QWidget* parent) override
            {
                heldWhileAsked = OpenDatabaseFiles::contains(path) && isFileOfDatabase(path, nullptr);
                return RecordingPrompter::message(icon, title, text, buttons, defaultButton, parent);
            }
        } asking;
        asking.path = older;
        asking.standardAnswers.enqueue(QMessageBox::Cancel);
        QVERIFY(!OpenDatabaseFiles::contains(older));
        dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return older; };
        QVERIFY(!flows.openLocalDatabaseWithPrompt());
        QCOMPARE(asking.count(), 1);
        QCOMPARE(asking.all().first().title, QString("Upgrade database"));
        QVERIFY(asking.heldWhileAsked);
        QVERIFY(!OpenDatabaseFiles::contains(older));
        QVERIFY(OpenDatabaseFiles::contains(a));
    }

    // A server database named by a specifier is connected with its details as they are: no
    // connection dialog and no box, whether it connects or not; a refused connection leaves
    // the open database as it was.
    void aServerSpecifierConnectsWithoutAskingOrTelling()
    {
        const QString a = makeDatabase(folder(), "a.tov");
        QVERIFY(!a.isEmpty());
        SharedDatabase shared(a);
        ScriptedDialogs dialogs;
        int asked = 0;
        dialogs.details = [&asked](const DBDetails&) {
            ++asked;
            return DBDetails();
        };
        DatabaseFlows flows(&dialogs, nullptr);
        flows.openStartDatabase();
        QVERIFY(sharedDatabase->isOpen());
        follow(flows);

        // Nothing listens on port 1.
        const DBDetails refusing(QStringLiteral("127.0.0.1"), 1, QStringLiteral("tovik"), QStringLiteral("someone"),
                                 QStringLiteral("secret"));
        QVERIFY(!flows.openDatabase(DBSpecifier(refusing)));
        QCOMPARE(events, QStringList());
        QCOMPARE(asked, 0);
        QCOMPARE(prompter->count(), 0);
        QVERIFY(sharedDatabase->isOpen());
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), a);

        PgTestDatabase server;
        if (!server.ok())
            QSKIP(qPrintable(server.whyNot()));
        QVERIFY(flows.openDatabase(DBSpecifier(server.details())));
        QCOMPARE(asked, 0);
        QCOMPARE(prompter->count(), 0);
        QVERIFY(sharedDatabase->isServer());
        QVERIFY(flows.isServerConnectedThisRun(server.details()));
        QCOMPARE(flows.recentDatabaseList().first(), DBSpecifierLackingPassword(server.details()));
        flows.disconnectFromDatabase();
    }

    // A refused connection keeps its message and adds what the server said, never the
    // password itself.
    void aRefusedPasswordNamesTheServersReason()
    {
        PgTestDatabase server;
        if (!server.ok())
            QSKIP(qPrintable(server.whyNot()));
        const QString a = makeDatabase(folder(), "a.tov");
        QVERIFY(!a.isEmpty());
        SharedDatabase shared(a);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.openStartDatabase();
        DBDetails wrong = server.details();
        wrong.password += QStringLiteral("-wrong");
        QVERIFY(!flows.openRemoteDatabase(wrong));
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().last().title, QStringLiteral("Failed to Connect to Database"));
        const QString text = prompter->all().last().text;
        QVERIFY2(text.startsWith(QStringLiteral("Connection could not be made to the specified remote database.\n\n")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("password authentication failed for user \"%1\"").arg(wrong.userName)),
                 qPrintable(text));
        QVERIFY(!text.contains(server.details().password));
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), a);
        QVERIFY(sharedDatabase->isOpen());
    }

    // A database with a damaged page is refused with one box that says it is damaged; the
    // file is left as it was, and the database open before stays open.
    void aDamagedDatabaseIsRefused_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::newRow("a page of the files table") << "files";
        QTest::newRow("a page of an index of the files") << "sqlite_autoindex_files_1";
        QTest::newRow("a page of the tag links") << "file_tag";
        QTest::newRow("a page of the tags table") << "tags";
        QTest::newRow("the schema after the header") << "schema";
    }
    void aDamagedDatabaseIsRefused()
    {
        QFETCH(QString, damaged);
        const QString a = makeDatabase(folder(), "a.tov");
        const QString bad = makeDatabase(folder(), "damaged.tov");
        QVERIFY(!a.isEmpty() && !bad.isEmpty());
        int page = 1;
        {
            DatabaseFixture fill(bad, DatabaseFixture::OpenExisting);
            QVERIFY(fill.ok());
            fill.addTag("t", 1);
            for (int i = 1; i <= 200; ++i) {
                fill.addFile(QStringLiteral("file%1.txt").arg(i), DatabaseFixture::Internal, QString(), -1,
                             QByteArray::number(i));
                fill.link(id(i), 1);
            }
            if (damaged != "schema")
                page = fill.value("SELECT rootpage FROM sqlite_master WHERE name=?;", {damaged}).toInt();
        }
        QVERIFY(page >= 1);
        QVERIFY(!QFileInfo::exists(bad + "-wal")); // every page is in the file itself
        {
            QFile file(bad);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const QByteArray header = file.read(100);
            const int pageSize = (uchar(header.at(16)) << 8 | uchar(header.at(17))) == 1
                                     ? 65536
                                     : (uchar(header.at(16)) << 8 | uchar(header.at(17)));
            QVERIFY(file.size() >= qint64(page) * pageSize);
            // Page 1 keeps the file's header: the file is still a database of the right version.
            const qint64 from = qint64(page - 1) * pageSize + (page == 1 ? 100 : 0);
            QVERIFY(file.seek(from));
            QByteArray noise(int(qint64(page) * pageSize - from), Qt::Uninitialized);
            for (int i = 0; i < noise.size(); ++i)
                noise[i] = char((i * 131 + 7) % 251);
            QCOMPARE(file.write(noise), qint64(noise.size()));
        }
        const QByteArray before = bytesOf(bad);
        SharedDatabase shared(a);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.loadRecentDatabases();
        flows.openStartDatabase();
        follow(flows);

        QVERIFY(!flows.openDatabase(DBSpecifier(bad)));
        QCOMPARE(events, QStringList());
        QCOMPARE(flows.connectionState(), Database::OPEN);
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), a);
        QVERIFY(sharedDatabase->query("SELECT COUNT(*) FROM files;").isValid());
        QCOMPARE(recentNames(flows), QStringList{"a.tov"});
        QCOMPARE(bytesOf(bad), before);
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Failed to Open Database"));
        QVERIFY2(prompter->all().first().text.contains("The database is damaged"),
                 qPrintable(prompter->all().first().text));
    }

    // A disconnect keeps the state of the database being left, then closes every
    // connection; a second one does nothing.
    // A start database named on the command line that is not there: the user is told,
    // naming the path in plain text; nothing is opened or created, the window's title is
    // that of no database, and the recent list records nothing of it.
    void aMissingStartDatabaseIsSaidAndOpensNothing()
    {
        const QString missing = QDir(folder()).filePath("missing <b>db</b>.tov");
        {
            Window w(missing);
            QCOMPARE(prompter->count(), 1);
            const RecordingPrompter::Shown box = prompter->all().first();
            QCOMPARE(box.icon, QMessageBox::Warning);
            QCOMPARE(box.title, QStringLiteral("Failed to Open Database"));
            QVERIFY2(box.text.contains(QDir::toNativeSeparators(missing)), qPrintable(box.text));
            QVERIFY(!sharedDatabase->isOpen());
            QCOMPARE(w.window->windowTitle(), DatabaseFlows::titleFor(nullptr));
            QVERIFY(!w.window->windowTitle().contains(QLatin1String("missing")));
            QVERIFY(!QFile::exists(missing));
        }
        QVERIFY(!QFile::exists(missing));
        QSettings settings;
        for (const DBSpecifierLackingPassword& entry : Startup::storedRecentDatabases(settings))
            QVERIFY2(entry.path() != missing, qPrintable(entry.path()));
        QVERIFY(settings.value(QStringLiteral("databasePath")).toString() != missing);

        // An empty path names no file: nothing to tell.
        prompter->clear();
        SharedDatabase empty{QString()};
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.openStartDatabase();
        QCOMPARE(prompter->count(), 0);
        QVERIFY(!sharedDatabase->isOpen());
    }

    // A recent entry whose file is gone says so, naming the path, and stays in the list: the
    // open database is left as it was, and once the file is back the entry opens it.
    void aMissingRecentEntryIsSaidAndKept()
    {
        const QString a = makeDatabase(folder(), "a.tov");
        const QString b = makeDatabase(folder(), "b.tov");
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        SharedDatabase shared(b);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.openStartDatabase();
        QVERIFY(flows.openDatabase(DBSpecifier(a)));
        QCOMPARE(recentNames(flows), (QStringList{"a.tov", "b.tov"}));
        const QString moved = QDir(folder()).filePath("elsewhere.tov");
        QVERIFY(QFile::rename(b, moved));
        follow(flows);

        flows.openRecentDatabase(flows.recentDatabaseList().at(1));
        QCOMPARE(events, QStringList());
        QCOMPARE(prompter->count(), 1);
        QCOMPARE(prompter->all().first().title, QStringLiteral("Failed to Open Database"));
        QVERIFY2(prompter->all().first().text.contains(QDir::toNativeSeparators(b)), qPrintable(prompter->all().first().text));
        QCOMPARE(recentNames(flows), (QStringList{"a.tov", "b.tov"}));
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), a);
        QVERIFY(sharedDatabase->isOpen());
        QVERIFY(!QFile::exists(b));

        QVERIFY(QFile::rename(moved, b));
        flows.openRecentDatabase(flows.recentDatabaseList().at(1));
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), b);
        QCOMPARE(recentNames(flows), (QStringList{"b.tov", "a.tov"}));
        QCOMPARE(prompter->count(), 1);
    }

    // However a local database is named (relative to the working folder, with "." and ".."
    // parts, through a folder that is a symbolic link, also one that ".." follows), the
    // program keeps it by its whole path: the title, the "databasePath" setting and the
    // recent list name it so, and the recent list holds it once after it was opened under
    // several spellings.
    void aDatabaseIsKeptByItsWholePath_data()
    {
        QTest::addColumn<QString>("workingFolder"); // below the test's folder
        QTest::addColumn<QString>("spelling");
        QTest::addColumn<QString>("whole"); // below the test's folder
        QTest::newRow("from its folder") << "run" << "dock.tov" << "run/dock.tov";
        QTest::newRow("dot") << "run" << "./dock.tov" << "run/dock.tov";
        QTest::newRow("from another folder") << "other" << "../run/dock.tov" << "run/dock.tov";
        QTest::newRow("doubled and dotted") << "." << "run//x/../dock.tov" << "run/dock.tov";
        QTest::newRow("a name with a dash") << "run" << "-weird.tov" << "run/-weird.tov";
        QTest::newRow("through a linked folder") << "." << "link/dock.tov" << "link/dock.tov";
        // deep is a link to run/x: ".." after it leads to run, as the kernel goes.
        QTest::newRow("up from a linked folder") << "." << "deep/../dock.tov" << "run/dock.tov";
        QTest::newRow("up from a linked folder, doubled") << "other" << "..//deep/./../dock.tov" << "run/dock.tov";
    }
    void aDatabaseIsKeptByItsWholePath()
    {
        QFETCH(QString, workingFolder);
        QFETCH(QString, spelling);
        QFETCH(QString, whole);
        const QString base = folder();
        const QString name = QFileInfo(spelling).fileName();
        const QString path = makeDatabase(base + "/run", name);
        QVERIFY(!path.isEmpty());
        QVERIFY(QDir().mkpath(base + "/other") && QDir().mkpath(base + "/run/x"));
        QVERIFY(QFile::link(base + "/run", base + "/link"));
        QVERIFY(QFile::link(base + "/run/x", base + "/deep"));
        const QString wholeSpelling = base + "/" + whole;
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(base + "/" + workingFolder));
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });

        SharedDatabase shared{QString()};
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.loadRecentDatabases();
        QVERIFY(flows.openDatabase(DBSpecifier(path)));
        QVERIFY(flows.openDatabase(DBSpecifier(spelling)));
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), wholeSpelling);
        QCOMPARE(DatabaseFlows::titleFor(sharedDatabase), QStringLiteral("Tovik - '%1'").arg(wholeSpelling));
        QCOMPARE(QSettings().value(QStringLiteral("databasePath")).toString(), wholeSpelling);
        QCOMPARE(flows.recentDatabaseList().size(), 1);
        QCOMPARE(flows.recentDatabaseList().head().path(), wholeSpelling);
        // Named once more the first way, it stays one entry, under that name.
        QVERIFY(flows.openDatabase(DBSpecifier(path)));
        QCOMPARE(flows.recentDatabaseList().size(), 1);
        QCOMPARE(flows.recentDatabaseList().head().path(), path);

        // From any other working folder, the entry opens its file without a word.
        QVERIFY(QDir::setCurrent(base + "/run/x"));
        const QString other = makeDatabase(base, "other.tov");
        QVERIFY(flows.openDatabase(DBSpecifier(other)));
        flows.openRecentDatabase(flows.recentDatabaseList().at(1));
        QCOMPARE(sharedDatabase->getDBSpecifier().path(), path);
        QCOMPARE(prompter->count(), 0);
    }

    // The program as the user starts it, ended by SIGKILL (a logout, "kill") with nothing
    // written at the end: the next start, from another folder, opens the database it had
    // open, named by its whole path. A path after "--" that starts with "-" is a database,
    // and two spellings of one file are one entry. A remembered database that is gone is
    // said to be gone at the start, naming it.
    void theLastDatabaseOutlivesAKill()
    {
        const QString base = folder();
        const QString weird = makeDatabase(base + "/run", "-weird.tov");
        const QString dock = makeDatabase(base + "/run", "dock.tov");
        QVERIFY(!weird.isEmpty() && !dock.isEmpty());
        QVERIFY(QDir().mkpath(base + "/home") && QDir().mkpath(base + "/other"));
        const auto start = [&](const QString& workingFolder, const QStringList& arguments, bool kill) {
            QProcess helper;
            helper.setWorkingDirectory(base + "/" + workingFolder);
            helper.start(QCoreApplication::applicationDirPath() + "/helper_recentlist",
                         QStringList{base + "/home", kill ? "kill" : "close"} + arguments);
            if (!helper.waitForFinished(120000))
                return QStringLiteral("no end");
            const bool killed = helper.exitStatus() == QProcess::CrashExit;
            if (killed != kill || (!kill && helper.exitCode() != 0))
                return QStringLiteral("ended %1 %2").arg(int(helper.exitStatus())).arg(helper.exitCode());
            return QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
        };
        const auto expected = [](const QString& database, const QStringList& recent) {
            return QStringLiteral("open 1\ndatabase %1\ntitle Tovik - '%1'\nrecent %2").arg(database, recent.join('|'));
        };

        QCOMPARE(start("run", {"--", "-weird.tov"}, true), expected(weird, {weird}));
        QCOMPARE(start("run", {"dock.tov"}, true), expected(dock, {dock, weird}));
        QCOMPARE(start("other", {dock}, true), expected(dock, {dock, weird}));
        QCOMPARE(start("other", {}, true), expected(dock, {dock, weird}));

        QVERIFY(QFile::remove(dock));
        const QString gone = start("other", {}, false);
        QVERIFY2(gone.startsWith(QStringLiteral("open 0\n")), qPrintable(gone));
        QVERIFY2(gone.contains(QStringLiteral("box The database file is not there: %1").arg(dock)), qPrintable(gone));
    }

    // Database > Exit ends the program whatever runs when it is asked: the start database
    // being opened (the window's first open runs while the splash screen waits for the
    // window to be shown, before the program's event loop), a message box shown in the midst
    // of the start, or the window just shown. The program then ends by itself, its threads
    // with it.
    void exitEndsTheProgram_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::addColumn<bool>("present"); // the start database is there
        QTest::newRow("while the database opens") << "opening" << true;
        QTest::newRow("while a box is shown") << "box" << false;
        QTest::newRow("as soon as the window is shown") << "shown" << true;
    }
    void exitEndsTheProgram()
    {
        QFETCH(QString, moment);
        QFETCH(bool, present);
        const QString base = folder();
        const QString path = present ? makeDatabase(base, "x.tov") : base + "/gone.tov";
        QVERIFY(!path.isEmpty());
        QVERIFY(QDir().mkpath(base + "/home"));
        QProcess helper;
        helper.start(QCoreApplication::applicationDirPath() + "/helper_exit", {base + "/home", path, moment});
        QVERIFY(helper.waitForStarted());
        // A wait for the end, however long a crowded machine takes to start the program.
        const bool ended = helper.waitForFinished(120000);
        if (!ended) {
            helper.kill();
            helper.waitForFinished();
        }
        QVERIFY2(ended, "the program went on after Exit");
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        QCOMPARE(helper.readAllStandardOutput().trimmed(), QByteArray("ended 0"));
    }

    // The program's save dialog for a database asks nothing about a file that is there: the
    // program refuses such a name itself, in its own words, rather than asking to replace a
    // file that it will not replace.
    void theSaveDialogAsksNothingAboutAFileThatIsThere()
    {
        const QString existing = makeDatabase(folder(), "there.tov");
        QVERIFY(!existing.isEmpty());
        int boxes = 0;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                ++boxes;
                QMetaObject::invokeMethod(box, "reject", Qt::QueuedConnection);
            } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                // The file that is there is chosen as it stands; after a question, the dialog is left.
                QMetaObject::invokeMethod(dialog, boxes ? "reject" : "accept", Qt::QueuedConnection);
            }
        });
        answer.start();
        PlatformDialogs dialogs;
        const QString chosen = dialogs.chooseFile(nullptr, "Create New Database", existing, "*.tov", true);
        answer.stop();
        QCOMPARE(boxes, 0);
        QCOMPARE(chosen, existing);
    }

    void disconnectingLeavesThenCloses()
    {
        const QString a = makeDatabase(folder(), "a.tov");
        QVERIFY(!a.isEmpty());
        SharedDatabase shared(a);
        ScriptedDialogs dialogs;
        DatabaseFlows flows(&dialogs, nullptr);
        flows.openStartDatabase();
        follow(flows);
        flows.disconnectFromDatabase();
        QCOMPARE(events, (QStringList{"leaving", "disconnecting", "state closed", "title Tovik - ", "state closed",
                                      "closed", "title Tovik - "}));
        QVERIFY(!sharedDatabase->isOpen());
        QCOMPARE(flows.connectionState(), Database::CLOSED);
        events.clear();
        flows.disconnectFromDatabase();
        QCOMPARE(events, QStringList());
        QCOMPARE(prompter->count(), 0);
    }
};

TOVIK_TEST_MAIN(TestDatabaseFlows)
#include "tst_databaseflows.moc"
