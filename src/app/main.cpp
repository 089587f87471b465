#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QSettings>
#include <QSplashScreen>
#include <algorithm>
#include <vector>

#include "platform/applog.h"
#include "app/commandline.h"
#include "app/crashhandler.h"
#include "app/debuglog.h"
#include "app/programexit.h"
#include "app/startup.h"
#include "database/database.h"
#include "app/prompterdatabasereporter.h"

int main(int argc, char** argv)
{
    // The command line is answered, or refused, before anything starts: without a display,
    // without settings and without a crash report folder.
    const CommandLine commandLine = CommandLine::parse(CommandLine::argumentsOf(argc, argv));
    if (commandLine.action() != CommandLine::Run)
        return commandLine.answer();

    // The names place the settings store and the crash reports.
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    // The crash handler comes first, so that a crash anywhere in start-up, the window
    // system's start in the application object included, leaves a report.
    CrashHandler::instance()->install(CrashHandler::defaultReportFolder());
    Startup::registerEarlyMetaTypes();

    // Qt takes its options from wherever they stand; what follows "--" is the program's
    // alone and is kept from it.
    int qtArgc = std::min(argc, commandLine.qtArgumentCount());
    std::vector<char*> qtArgv(argv, argv + qtArgc);
    qtArgv.push_back(nullptr);
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tovik.png")));
    PrompterDatabaseReporter::install();
    // Exit ends the program whatever runs when it is asked.
    ProgramExit::install();

    QSplashScreen splash(QPixmap(QStringLiteral(":misc/tovikSplash.png")));
    splash.show();
    splash.showMessage(QObject::tr("Opening database..."), Qt::AlignRight, Qt::black);
    app.processEvents();

    qCDebug(lcApp) << "****** DON'T FORGET TO DISABLE DEBUGGING OUTPUT FOR RELEASE. *****";
    if (!DebugLog::open(DebugLog::defaultPath()))
        qCWarning(lcApp) << "FAILED TO OPEN DEBUG FILE";
    qInstallMessageHandler(DebugLog::debugMessageHandler);

    QSettings settings;
    qCDebug(lcApp) << "Settings path: " << settings.fileName();
    bool firstRun = false;
    const bool versionChanged = Startup::recordVersion(settings, &firstRun);

    const DBSpecifier start = Startup::chooseFirstDatabase(commandLine.paths(), firstRun,
                                                           Startup::storedRecentDatabases(settings),
                                                           QDir::currentPath());
    Startup::createSharedDatabase(start);

    Startup::registerLateMetaTypes();

    const int result = Startup::runMainWindow(&splash, versionChanged);
    qInstallMessageHandler(nullptr);
    DebugLog::close();
    return result;
}
