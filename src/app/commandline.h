#pragma once

#include <QString>
#include <QStringList>

// What the program's command line asks for. The program takes the path of a local database
// to open; --help and --version are answered without starting; any other option is refused
// with the usage. The command line is read before the application object exists, so that
// answers and refusals need no display: Qt's own options (those of QGuiApplication,
// QApplication and the X11 platform, such as -platform offscreen, -style fusion, -reverse or
// -name tovik, each with its value) are passed over here and left to the application
// object, which is given nothing that follows "--".
class CommandLine
{
public:
    enum Action { Run, ShowHelp, ShowVersion, Refuse };

    // The arguments of main(), the program's name first, Qt's own options among them.
    static CommandLine parse(const QStringList& arguments);
    // The arguments of main() as text.
    static QStringList argumentsOf(int argc, char** argv);

    Action action() const { return what; }
    // The arguments that are not options, for the choice of the first database.
    const QStringList& paths() const { return positional; }
    // How many of the arguments of main(), the program's name included, the application
    // object is given: those before the "--" that ends the options. Qt reads its options
    // wherever they stand, so what follows "--" (a database named "-platform" or
    // "-reverse") is kept from it.
    int qtArgumentCount() const { return forQt; }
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
    int forQt = 1;
    // For ShowHelp: with Qt's options (--help-all).
    bool withQtOptions = false;
};
