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
        QTest::newRow("two paths") << QStringList{"a.tov", "b.tov"} << run << QStringList{"a.tov", "b.tov"};
        QTest::newRow("--help") << QStringList{"--help"} << int(CommandLine::ShowHelp) << QStringList();
        QTest::newRow("-h with a path") << QStringList{"a.tov", "-h"} << int(CommandLine::ShowHelp) << QStringList();
        QTest::newRow("--version") << QStringList{"--version"} << int(CommandLine::ShowVersion) << QStringList();
        QTest::newRow("-v") << QStringList{"-v"} << int(CommandLine::ShowVersion) << QStringList();
        QTest::newRow("unknown long option") << QStringList{"--open", "a.tov"} << refuse << QStringList();
        QTest::newRow("unknown short option") << QStringList{"a.tov", "-x"} << refuse << QStringList();
        QTest::newRow("a lone dash") << QStringList{"-"} << refuse << QStringList();
        QTest::newRow("a path after --") << QStringList{"--", "-odd.tov"} << run << QStringList{"-odd.tov"};
        QTest::newRow("a dash after --") << QStringList{"--", "-"} << run << QStringList{"-"};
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
        // Asked in a terminal without a display, help and version still answer.
        QTest::newRow("--help without a display") << QStringList{"--help"} << 0 << QByteArray("Usage: ") << QByteArray()
                                                  << false;
        QTest::newRow("-v without a display") << QStringList{"-v"} << 0 << version << QByteArray() << false;
        // Qt's own options are no options of ours.
        QTest::newRow("--version after a Qt option") << QStringList{"-platform", "offscreen", "--version"} << 0
                                                     << version << QByteArray() << false;
        QTest::newRow("refused") << QStringList{"--no-such-option"} << 2 << QByteArray()
                                 << QByteArray("Unknown option 'no-such-option'.\nUsage: ") << true;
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        // Without a display the default platform, which needs one, is left to fail.
        env.insert("QT_QPA_PLATFORM", display ? "offscreen" : "xcb");
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(home.path());
        program.start(TOVIK_PROGRAM, arguments);
        QVERIFY(program.waitForStarted());
        if (!program.waitForFinished(60000)) {
            program.kill();
            program.waitForFinished();
            QFAIL("the program did not end by itself");
        }
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), exitCode);
        const QByteArray out = program.readAllStandardOutput();
        const QByteArray err = program.readAllStandardError();
        QVERIFY2(output.isEmpty() ? out.isEmpty() : out.startsWith(output), out.constData());
        QVERIFY2(errors.isEmpty() ? !err.contains("Usage") : err.startsWith(errors), err.constData());
        if (arguments.first() == "--help")
            QVERIFY2(out.contains("--version") && out.contains("database"), out.constData());
        // Nothing of a run was left behind: no settings, no debug log, no crash report folder.
        QVERIFY(!QFile::exists(home.filePath("debugoutput.txt")));
        QVERIFY(!QFile::exists(home.filePath(".config/Quellmar Software")));
        QVERIFY(!QFile::exists(home.filePath(".local/share/Quellmar Software")));
    }
};

TOVIK_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
