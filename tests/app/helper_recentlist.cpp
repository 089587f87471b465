// Starts the program's window as main() does, from the command line given, in the working
// folder it is started in, and prints what it shows once the start database is opened:
//   open <0|1>, database <path>, title <window title>, recent <path>|<path>..., and
//   "box <text>" per box.
// "kill" then ends the process with SIGKILL, as a logout or kill does, before anything is
// closed or written at the end; "close" closes the window as usual.
//
//   helper_recentlist <home> <kill|close> [command line arguments...]

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTextStream>
#include <csignal>

#include "app/commandline.h"
#include "app/mainwindow.h"
#include "app/makerserver.h"
#include "app/startup.h"
#include "database/database.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "windowfixture.h"

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    tovikPrepareTestEnvironment(QString::fromLocal8Bit(argv[1]));
    const bool kill = QByteArray(argv[2]) == "kill";
    QStringList arguments{QStringLiteral("tovik")};
    for (int i = 3; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = CommandLine::parse(arguments);
    if (commandLine.action() != CommandLine::Run)
        return 4;

    Startup::registerEarlyMetaTypes();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    Startup::registerLateMetaTypes();
    // No request may leave this machine.
    QSettings().setValue(MakerServer::addressKey, QString());

    const DBSpecifier start = Startup::chooseFirstDatabase(commandLine.paths(), false,
                                                           Startup::storedRecentDatabases(QSettings()),
                                                           QDir::currentPath());
    QTextStream out(stdout);
    RecordingPrompter prompter;
    {
        Window w(start.isNull ? QString() : start.path());
        out << "open " << (sharedDatabase->isOpen() ? 1 : 0) << "\n";
        out << "database " << (sharedDatabase->isOpen() ? sharedDatabase->getDBSpecifier().path() : QString())
            << "\n";
        out << "title " << w.window->windowTitle() << "\n";
        QStringList recent;
        for (const DBSpecifierLackingPassword& entry : w.window->recentDatabaseList())
            recent << entry.path();
        out << "recent " << recent.join(QLatin1Char('|')) << "\n";
        for (const RecordingPrompter::Shown& shown : prompter.all())
            out << "box " << QString(shown.text).replace(QLatin1Char('\n'), QLatin1Char(' ')) << "\n";
        out.flush();
        if (kill)
            std::raise(SIGKILL);
    }
    return 0;
}
