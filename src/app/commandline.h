#pragma once

#include <QString>
#include <QStringList>

// What the program's command line asks for. The program takes the path of a local database
// to open; --help and --version are answered without starting; any other option is refused
// with the usage. Qt's own options (such as -platform) are taken out by the application
// object before the command line is read; --help and --version alone are also answered
// before it exists, so that they work without a display.
class CommandLine
{
public:
    enum Action { Run, ShowHelp, ShowVersion, Refuse };

    // arguments as the application gives them, the program's name first.
    static CommandLine parse(const QStringList& arguments);
    // The arguments of main(), before an application object exists (Qt's own options are
    // still among them).
    static QStringList argumentsOf(int argc, char** argv);

    Action action() const { return what; }
    // The arguments that are not options, for the choice of the first database.
    const QStringList& paths() const { return positional; }
    // For Refuse: what is wrong with the command line.
    const QString& error() const { return problem; }

    // The usage and the options (needs the application object).
    static QString helpText();
    // For every action but Run: writes what was asked for (help and version to standard
    // output, a refusal and the usage to standard error) and returns the exit code. Needs no
    // window system: without an application object it makes one without a window.
    int answer() const;

private:
    Action what = Run;
    QString program;
    QStringList positional;
    QString problem;
};
