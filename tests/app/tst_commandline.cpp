#include "testmain.h"

#include <QProcess>

#include "app/commandline.h"
#include "database/versions.h"

// The program's command line: a database path, --help, --version, and nothing else.
class TestCommandLine : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("paths");

        const int run = CommandLine::Run;
        const int refuse = CommandLine::Refuse;
        QTest::newRow("nothing") << QStringList() << run << QStringList();
        QTest::newRow("a path") << QStringList{"/data/my files.tov"} << run << QStringList{"/data/my files.tov"};
        QTest::newRow("two paths") << QStringList{"a.tov", "b.tov"} << refuse << QStringList();
        QTest::newRow("two paths after --") << QStringList{"--", "a.tov", "-b.tov"} << refuse << QStringList();
        QTest::newRow("two paths around Qt's options")
            << QStringList{"a.tov", "-platform", "offscreen", "b.tov"} << refuse << QStringList();
        QTest::newRow("--help") << QStringList{"--help"} << int(CommandLine::ShowHelp) << QStringList();
        QTest::newRow("-h with a path") << QStringList{"a.tov", "-h"} << int(CommandLine::ShowHelp) << QStringList();
        QTest::newRow("--version") << QStringList{"--version"} << int(CommandLine::ShowVersion) << QStringList();
        QTest::newRow("-v") << QStringList{"-v"} << int(CommandLine::ShowVersion) << QStringList();
        QTest::newRow("unknown long option") << QStringList{"--open", "a.tov"} << refuse << QStringList();
        QTest::newRow("unknown short option") << QStringList{"a.tov", "-x"} << refuse << QStringList();
        QTest::newRow("a lone dash") << QStringList{"-"} << refuse << QStringList();
        QTest::newRow("a path after --") << QStringList{"--", "-odd.tov"} << run << QStringList{"-odd.tov"};
        QTest::newRow("a dash after --") << QStringList{"--", "-"} << run << QStringList{"-"};

        // Qt's own options, with their values, are left to the application object; the
        // database path among them is still the program's.
        QTest::newRow("Qt: -platform") << QStringList{"-platform", "offscreen", "a.tov"} << run << QStringList{"a.tov"};
        QTest::newRow("Qt: --platform") << QStringList{"--platform", "offscreen:fontengine=freetype", "a.tov"} << run
                                        << QStringList{"a.tov"};
        QTest::newRow("Qt: a path before its options")
            << QStringList{"a.tov", "-style", "fusion", "-reverse"} << run << QStringList{"a.tov"};
        QTest::newRow("Qt: attached values")
            << QStringList{"-style=fusion", "-stylesheet=my.qss", "-qmljsdebugger=port:1234,block",
                           "-dialogs=xp", "-fontengine=freetype", "a.tov"}
            << run << QStringList{"a.tov"};
        QTest::newRow("Qt: values that look like paths")
            << QStringList{"-display", ":0", "-geometry", "640x480+0+0", "-qwindowgeometry", "800x600",
                           "-qwindowtitle", "my.tov", "-qwindowicon", "icon.png", "-session", "s1", "-stylesheet",
                           "x.qss", "a.tov"}
            << run << QStringList{"a.tov"};
        QTest::newRow("Qt: plug-ins and themes")
            << QStringList{"-platformpluginpath", "/opt/qt", "-platformtheme", "gtk3", "-plugin", "evdevtouch",
                           "-widgetcount"}
            << run << QStringList();
        // -reverse holds a "v": it is no -v among compacted short options.
        QTest::newRow("Qt: -reverse is no -v") << QStringList{"-reverse"} << run << QStringList();
        QTest::newRow("Qt: a value that starts with a dash")
            << QStringList{"-qwindowtitle", "-x-", "a.tov"} << run << QStringList{"a.tov"};
        QTest::newRow("Qt: --version after -platform")
            << QStringList{"-platform", "offscreen", "--version"} << int(CommandLine::ShowVersion) << QStringList();
        QTest::newRow("Qt: an unknown option among Qt's")
            << QStringList{"-platform", "offscreen", "--bogus", "a.tov"} << refuse << QStringList();
        QTest::newRow("Qt: an option without its value") << QStringList{"a.tov", "-platform"} << refuse
                                                         << QStringList();
        QTest::newRow("Qt: no value attached where one follows")
            << QStringList{"-platform=offscreen"} << refuse << QStringList();
        QTest::newRow("Qt: an option's name as a prefix") << QStringList{"-platforms", "x"} << refuse << QStringList();
        QTest::newRow("Qt: after -- a path")
            << QStringList{"--", "-platform"} << run << QStringList{"-platform"};
        QTest::newRow("Qt: -testability") << QStringList{"-testability", "a.tov"} << run << QStringList{"a.tov"};
        QTest::newRow("Qt: -qmljsdebugger with the value after it")
            << QStringList{"-qmljsdebugger", "port:1234", "a.tov"} << run << QStringList{"a.tov"};

        // The options of the X11 platform, those that Qt still reads and the older ones
        // that it passes over, are Qt's too.
        QTest::newRow("X11: flags") << QStringList{"-nograb", "-dograb", "-sync", "-cmap", "-noxim", "a.tov"} << run
                                    << QStringList{"a.tov"};
        QTest::newRow("X11: names, title and icon")
            << QStringList{"-name", "tovik-x", "-title", "My files", "-icon", "tovik.png", "a.tov"} << run
            << QStringList{"a.tov"};
        QTest::newRow("X11: visual and colours")
            << QStringList{"-visual", "TrueColor", "-ncols", "256", "a.tov", "--visual", "0x21"} << run
            << QStringList{"a.tov"};
        QTest::newRow("X11: fonts and colours, short and long")
            << QStringList{"-fn", "fixed", "-font", "Sans", "-bg", "white", "-background", "#fff", "-fg", "black",
                           "-foreground", "#000", "-btn", "grey", "-button", "grey", "a.tov"}
            << run << QStringList{"a.tov"};
        QTest::newRow("X11: input method") << QStringList{"-im", "ibus", "-inputstyle", "onthespot", "a.tov"} << run
                                           << QStringList{"a.tov"};
        QTest::newRow("X11: values that look like paths")
            << QStringList{"-name", "x.tov", "-title", "y.tov", "a.tov"} << run << QStringList{"a.tov"};
        QTest::newRow("X11: an option without its value") << QStringList{"a.tov", "-name"} << refuse
                                                           << QStringList();
        QTest::newRow("X11: after -- a path") << QStringList{"--", "-name"} << run << QStringList{"-name"};
    }
    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, action);
        QFETCH(QStringList, paths);
        const CommandLine line = CommandLine::parse(QStringList{"tovik"} + arguments);
        QCOMPARE(int(line.action()), action);
        QCOMPARE(line.paths(), paths);
        QCOMPARE(line.error().isEmpty(), action != CommandLine::Refuse);
    }

    // The application object is given the arguments before the "--" that ends the options,
    // and nothing after it: Qt reads its options wherever they stand.
    void argumentsForQt_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("forQt"); // the program's name included

        QTest::newRow("nothing") << QStringList() << 1;
        QTest::newRow("Qt's options and a path") << QStringList{"-platform", "offscreen", "-nograb", "a.tov"} << 5;
        QTest::newRow("a path named like an option after --") << QStringList{"--", "-platform"} << 1;
        QTest::newRow("Qt's options before --, a path after it")
            << QStringList{"-style", "fusion", "--", "-reverse"} << 3;
        QTest::newRow("a second -- is a path") << QStringList{"-name", "t", "--", "--"} << 3;
        // "--" as the value of an option ends nothing.
        QTest::newRow("-- as a value") << QStringList{"-qwindowtitle", "--", "a.tov"} << 4;
    }
    void argumentsForQt()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, forQt);
        const CommandLine line = CommandLine::parse(QStringList{"tovik"} + arguments);
        QCOMPARE(int(line.action()), int(CommandLine::Run));
        QCOMPARE(line.qtArgumentCount(), forQt);
    }

    // What follows "--" is no option of Qt's in the running program either: a database
    // named "-platform" is not taken for the name of a window-system plug-in (which does not
    // exist, and would end the program at once).
    void programKeepsPathsFromQt()
    {
        QTemporaryDir user;
        QVERIFY(user.isValid());
        QProcess program;
        program.setProcessEnvironment(environment(user.path(), true));
        program.setWorkingDirectory(user.path());
        program.start(TOVIK_PROGRAM, QStringList{"--", "-platform"});
        QVERIFY(program.waitForStarted());
        // The program runs until it is closed: it has started once its window has opened
        // the debug log and written the settings.
        const QString log = user.filePath("debugoutput.txt");
        const auto started = [&] {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("Settings path");
        };
        QTRY_VERIFY_WITH_TIMEOUT(started() || program.state() == QProcess::NotRunning, 60000);
        QVERIFY2(program.state() == QProcess::Running, program.readAllStandardError().constData());
        program.terminate();
        if (!program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished();
        }
    }

    // The program itself answers and ends, without a window, a database or a settings file.
    void programAnswers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<bool>("display"); // a window system to connect to

        const QByteArray version = "Tovik " + programVersion.toUtf8() + "\n";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << QByteArray("Usage: ") << QByteArray() << true;
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QByteArray() << true;
        QTest::newRow("--help-all without a display") << QStringList{"--help-all"} << 0 << QByteArray("Usage: ")
                                                      << QByteArray() << false;
        // Asked in a terminal without a display, help and version still answer.
        QTest::newRow("--help without a display") << QStringList{"--help"} << 0 << QByteArray("Usage: ") << QByteArray()
                                                  << false;
        QTest::newRow("--version without a display") << QStringList{"--version"} << 0 << version << QByteArray()
                                                     << false;
        QTest::newRow("-v without a display") << QStringList{"-v"} << 0 << version << QByteArray() << false;
        // Qt's own options are no options of ours.
        QTest::newRow("--version after a Qt option") << QStringList{"-platform", "offscreen", "--version"} << 0
                                                     << version << QByteArray() << false;
        QTest::newRow("--version after X11 options")
            << QStringList{"-name", "tovik-x", "-nograb", "-visual", "0x21", "-testability", "--version"} << 0
            << version << QByteArray() << false;
        QTest::newRow("--help among Qt options and a path")
            << QStringList{"-style", "fusion", "a.tov", "-reverse", "--help"} << 0 << QByteArray("Usage: ")
            << QByteArray() << false;
        QTest::newRow("refused") << QStringList{"--no-such-option"} << 2 << QByteArray()
                                 << QByteArray("Unknown option 'no-such-option'.\nUsage: ") << true;
        // Without a display an unknown option is refused, not left to the window system.
        QTest::newRow("refused without a display") << QStringList{"--bogus"} << 2 << QByteArray()
                                                   << QByteArray("Unknown option 'bogus'.\nUsage: ") << false;
        QTest::newRow("refused with a path without a display")
            << QStringList{"a.tov", "--bogus"} << 2 << QByteArray() << QByteArray("Unknown option 'bogus'.\nUsage: ")
            << false;
        QTest::newRow("two databases") << QStringList{"a.tov", "b.tov"} << 2 << QByteArray()
                                       << QByteArray("Only one database can be opened at a time; 'a.tov' and "
                                                     "'b.tov' were named.\nUsage: ")
                                       << false;
        QTest::newRow("a Qt option without its value without a display")
            << QStringList{"a.tov", "-platform"} << 2 << QByteArray()
            << QByteArray("Missing value after '-platform'.\nUsage: ") << false;
    }
    void programAnswers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, errors);
        QFETCH(bool, display);

        QVERIFY(home.isValid());
        QProcess program;
        program.setProcessEnvironment(environment(home.path(), display));
        program.setWorkingDirectory(home.path());
        program.start(TOVIK_PROGRAM, arguments);
        QVERIFY(program.waitForStarted());
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished();
            QFAIL("the program did not end by itself");
        }
        const QByteArray out = program.readAllStandardOutput();
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, err.constData());
        QCOMPARE(program.exitCode(), exitCode);
        QVERIFY2(output.isEmpty() ? out.isEmpty() : out.startsWith(output), out.constData());
        QVERIFY2(errors.isEmpty() ? !err.contains("Usage") : err.startsWith(errors), err.constData());
        // Qt's options are listed by --help-all only.
        QCOMPARE(out.contains("\n  -platform <name[:options]>\n") && out.contains("\n  -style=<style>\n")
                     && out.contains("\n  -reverse\n"),
                 arguments.contains("--help-all"));
        if (arguments.contains("--help") || errors.contains("Usage"))
            QVERIFY2((out + err).contains("--version") && (out + err).contains("database"), (out + err).constData());
        // Nothing of a run was left behind: no settings, no debug log, no crash report folder.
        QVERIFY(!QFile::exists(home.filePath("debugoutput.txt")));
        QVERIFY(!QFile::exists(home.filePath(".config/Quellmar Software")));
        QVERIFY(!QFile::exists(home.filePath(".local/share/Quellmar Software")));
    }

    // A crash in start-up leaves a report: the crash handler is in place before the
    // application object starts the window system. Without a display that start fails and
    // aborts the program.
    void crashInStartUpLeavesReport()
    {
        QTemporaryDir user;
        QVERIFY(user.isValid());
        QProcess program;
        program.setProcessEnvironment(environment(user.path(), false));
        program.setWorkingDirectory(user.path());
        program.start(TOVIK_PROGRAM, QStringList());
        QVERIFY(program.waitForStarted());
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished();
            QFAIL("the program did not end by itself");
        }
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(program.exitStatus() == QProcess::CrashExit, err.constData());
        const QDir reports(user.filePath(".local/share/Quellmar Software/Tovik/crashes"));
        const QStringList files = reports.entryList({"crash-*.txt"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile file(reports.filePath(files.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray report = file.readAll();
        QVERIFY2(report.contains("Signal: SIGABRT"), report.constData());
        const QByteArray programFile = QFile::encodeName(QFileInfo(TOVIK_PROGRAM).canonicalFilePath());
        QVERIFY2(report.contains("\nProgram: " + programFile + "\n"), report.constData());
        // The backtrace runs through the program's own main().
        QVERIFY2(report.contains(programFile + "(main+"), report.constData());
        // The crash came before the debug log was opened.
        QVERIFY(!QFile::exists(user.filePath("debugoutput.txt")));
    }

private:
    // A user of their own in home; with display false there is no window system to reach
    // and the platform is Qt's default, which needs one.
    static QProcessEnvironment environment(const QString& home, bool display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("XDG_DATA_HOME", home + "/.local/share");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (display)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        else
            env.remove("QT_QPA_PLATFORM");
        return env;
    }
};

TOVIK_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
