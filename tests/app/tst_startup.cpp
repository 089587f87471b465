// Start-up decisions: which database opens first, and the version record.

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "database/versions.h"
#include "app/commandline.h"
#include "app/startup.h"
#include "testmain.h"

using Recent = QQueue<DBSpecifierLackingPassword>;

static Recent queueOf(const QList<DBSpecifierLackingPassword>& entries)
{
    Recent queue;
    for (const DBSpecifierLackingPassword& e : entries)
        queue.enqueue(e);
    return queue;
}

class TestStartup : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { Startup::registerEarlyMetaTypes(); }

    void theFirstDatabase_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("firstRun");
        QTest::addColumn<Recent>("recent");
        QTest::addColumn<QString>("expected"); // empty: no database

        QFile present(dir.filePath("present.tov"));
        present.open(QIODevice::WriteOnly);
        present.close();
        const QString presentPath = dir.filePath("present.tov");
        const QString missingPath = dir.filePath("missing.tov");
        const Recent localPresent = queueOf({DBSpecifierLackingPassword(presentPath)});
        const Recent localMissing = queueOf({DBSpecifierLackingPassword(missingPath)});
        const Recent server = queueOf({DBSpecifierLackingPassword(DBDetails("db.example", 5432, "files", "ann", "secret"))});
        // The demo database lies in a working folder of its own.
        QDir(dir.path()).mkpath("withdemo");
        QFile demoFile(dir.filePath("withdemo/demo.tov"));
        demoFile.open(QIODevice::WriteOnly);
        demoFile.close();
        const QString demo = dir.filePath("withdemo/demo.tov");

        QTest::newRow("no argument, nothing recent") << QStringList() << false << Recent() << QString();
        QTest::newRow("one argument") << QStringList{"/x/one.tov"} << false << localPresent << "/x/one.tov";
        QTest::newRow("one argument on a first run") << QStringList{"/x/one.tov"} << true << Recent() << "/x/one.tov";
        QTest::newRow("two arguments use the recent head")
            << QStringList{"/x/a.tov", "/x/b.tov"} << false << localPresent << presentPath;
        QTest::newRow("an empty argument counts as none") << QStringList{""} << false << Recent() << QString();
        QTest::newRow("first run opens the demo") << QStringList() << true << localPresent << demo;
        // Without a demo database there is nothing to open (and nothing to tell the user of).
        QTest::newRow("first run without a demo") << QStringList() << true << Recent() << QString();
        QTest::newRow("recent head local and present") << QStringList() << false << localPresent << presentPath;
        // A last database that is gone is named all the same: the window says it is not there.
        QTest::newRow("recent head local and missing") << QStringList() << false << localMissing << missingPath;
        QTest::newRow("recent head a server") << QStringList() << false << server << QString();
    }
    void theFirstDatabase()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, firstRun);
        QFETCH(Recent, recent);
        QFETCH(QString, expected);
        // Only the row of the demo starts in the folder that holds one.
        const QString workingFolder = QTest::currentDataTag() == QLatin1String("first run opens the demo") ? dir.filePath("withdemo") : dir.path();
        const DBSpecifier chosen = Startup::chooseFirstDatabase(arguments, firstRun, recent, workingFolder);
        QCOMPARE(chosen.isNull, expected.isEmpty());
        if (!expected.isEmpty()) {
            QCOMPARE(chosen.type, int(DBSpecifier::LocalFile));
            QCOMPARE(chosen.path(), expected);
        }
    }

    // A database named on the command line, relative to the working folder of the start,
    // is taken by its whole path; after "--" a name that starts with "-" is a database too.
    void aRelativeArgumentIsTakenByItsWholePath_data()
    {
        QTest::addColumn<QStringList>("commandLine");
        QTest::addColumn<QString>("expected"); // below the working folder's parent
        QTest::newRow("plain name") << QStringList{"x.tov"} << "run/x.tov";
        QTest::newRow("dot") << QStringList{"./x.tov"} << "run/x.tov";
        QTest::newRow("up and down") << QStringList{"../dir/x.tov"} << "dir/x.tov";
        QTest::newRow("doubled slash and dot dot") << QStringList{"a//b/../x.tov"} << "run/a/x.tov";
        QTest::newRow("a dash after the end of options") << QStringList{"--", "-weird.tov"} << "run/-weird.tov";
    }
    void aRelativeArgumentIsTakenByItsWholePath()
    {
        QFETCH(QStringList, commandLine);
        QFETCH(QString, expected);
        QVERIFY(QDir(dir.path()).mkpath("run"));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.filePath("run")));
        const auto back = qScopeGuard([&] { QDir::setCurrent(previous); });
        const CommandLine parsed = CommandLine::parse(QStringList{"tovik"} + commandLine);
        QCOMPARE(parsed.action(), CommandLine::Run);
        const DBSpecifier chosen = Startup::chooseFirstDatabase(parsed.paths(), false, Recent(), QDir::currentPath());
        const QString whole = QDir(dir.path()).canonicalPath() + QLatin1Char('/') + expected;
        QCOMPARE(chosen.path(), whole);
        // The entry it makes in the recent list is the same one as that of the whole path.
        QVERIFY(DBSpecifierLackingPassword(chosen) == DBSpecifierLackingPassword(whole));
    }

    void theVersionRecord()
    {
        QSettings settings;
        settings.clear();
        bool firstRun = false;
        QVERIFY(Startup::recordVersion(settings, &firstRun));
        QVERIFY(firstRun);
        QCOMPARE(settings.value("lastVersionUsed").toString(), programVersion);
        QCOMPARE(settings.value("lastVersionDifferent").toBool(), true);

        QVERIFY(!Startup::recordVersion(settings, &firstRun));
        QVERIFY(!firstRun);
        QCOMPARE(settings.value("lastVersionDifferent").toBool(), false);

        settings.setValue("lastVersionUsed", "9.9.9"); // a newer one counts as a change too
        QVERIFY(Startup::recordVersion(settings, &firstRun));
        QVERIFY(!firstRun);
    }

    void theRecentListSurvivesTheStoreWithoutPasswords()
    {
        QSettings settings;
        const Recent stored = queueOf({DBSpecifierLackingPassword(DBDetails("db.example", 5432, "files", "ann", "secret")),
                                       DBSpecifierLackingPassword(QStringLiteral("/x/a.tov"))});
        settings.setValue(Startup::recentDatabasesKey, QVariant::fromValue(stored));
        settings.sync();
        QFile file(settings.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!file.readAll().contains("secret"));
        const Recent read = Startup::storedRecentDatabases(QSettings());
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(0).details().host, QStringLiteral("db.example"));
        QVERIFY(read.at(0).details().password.isEmpty());
        QCOMPARE(read.at(1).path(), QStringLiteral("/x/a.tov"));
        settings.setValue(Startup::recentDatabasesKey, QStringLiteral("something else"));
        QVERIFY(Startup::storedRecentDatabases(settings).isEmpty());
    }
};

TOVIK_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
