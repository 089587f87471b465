// Listing the folder of the open database in the program's file views (the External Files
// dock, the file dialogs) leaves SQLite's locks on the database in place, on a real X
// display under a desktop whose theme takes file icons from the files' types (GNOME's
// reads each file's first bytes). The offscreen platform's theme reads nothing, so this
// runs its own Xvfb.

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestFileListing : public QObject
{
    Q_OBJECT

    QProcess xvfb;
    QString display;

private slots:
    void initTestCase()
    {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (server.isEmpty()) {
            // The continuous integration installs Xvfb (scripts/install-deps.sh --tests).
            if (qgetenv("CI") == "true")
                QFAIL("Xvfb is not installed (Debian package xvfb)");
            QSKIP("Xvfb is not installed (Debian package xvfb)");
        }
        // Xvfb picks a free display and writes its number to the descriptor given.
        xvfb.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        xvfb.start(server, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        QVERIFY(xvfb.waitForStarted(30000));
        while (!xvfb.canReadLine())
            QVERIFY2(xvfb.waitForReadyRead(30000), "Xvfb gave no display number");
        display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
        QVERIFY(display.size() > 1);
    }

    void cleanupTestCase()
    {
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(30000);
        }
    }

    void listingTheDatabasesFolderKeepsItsLocks_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("External Files dock") << "dock";
        QTest::newRow("Open dialog") << "open";
        QTest::newRow("Add Files dialog") << "files";
        QTest::newRow("save dialog") << "save";
    }

    void listingTheDatabasesFolderKeepsItsLocks()
    {
        QFETCH(QString, where);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        environment.remove(QStringLiteral("XDG_SESSION_DESKTOP"));
        environment.remove(QStringLiteral("DESKTOP_SESSION"));
        environment.remove(QStringLiteral("KDE_FULL_SESSION"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        helper.setProcessEnvironment(environment);
        helper.start(QCoreApplication::applicationDirPath() + "/helper_filelisting", {home.path(), where});
        QVERIFY(helper.waitForFinished(120000));
        const QString errors = QString::fromLocal8Bit(helper.readAllStandardError());
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit, qPrintable(errors));
        QCOMPARE(helper.exitCode(), 0);
        const QStringList lines =
            QString::fromLocal8Bit(helper.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Both locks are held once the window is open (its External Files dock shows the
        // home folder) and still once the folder is listed with the database, its "-wal" and
        // its "-shm", their icons drawn and their types known.
        QCOMPARE(lines, QStringList({"window 1 1", "listed 1", "database 1", "shm 1"}));
    }
};

QTEST_GUILESS_MAIN(TestFileListing)
#include "tst_filelisting.moc"
