#include <QApplication>
#include "app/applog.h"
#include <QMainWindow>

#include "app/crashhandler.h"
#include "app/debuglog.h"
#include "app/prompterdatabasereporter.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PrompterDatabaseReporter::install();
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    CrashHandler::instance()->install(CrashHandler::defaultReportFolder());
    if (!DebugLog::open(DebugLog::defaultPath()))
        qCWarning(lcApp) << "FAILED TO OPEN DEBUG FILE";
    qInstallMessageHandler(DebugLog::messageHandler);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Tovik"));
    window.resize(1000, 700);
    window.show();
    const int result = app.exec();
    qInstallMessageHandler(nullptr);
    DebugLog::close();
    return result;
}
