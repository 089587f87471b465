// Opens a database through the main window's "Open" as the user who runs it (the window
// tests start it as an ordinary user, for whom file permissions hold) and prints what the
// window shows afterwards:
//   opened <0|1>, state <0|1>, readonly <0|1>, database <path>, and "box <text>" per box.
//
//   helper_openwindow <home> <start database> <database to open>

#include <QApplication>
#include <QSettings>
#include <QTextStream>

#include "app/mainwindow.h"
#include "app/makerserver.h"
#include "app/startup.h"
#include "database/database.h"
#include "recordingprompter.h"
#include "testmain.h"
#include "windowfixture.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    tovikPrepareTestEnvironment(QString::fromLocal8Bit(argv[1]));
    Startup::registerEarlyMetaTypes();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    Startup::registerLateMetaTypes();
    // No request may leave this machine.
    QSettings().setValue(MakerServer::addressKey, QString());

    const QString start = QString::fromLocal8Bit(argv[2]);
    const QString target = QString::fromLocal8Bit(argv[3]);
    QTextStream out(stdout);
    RecordingPrompter prompter;
    {
        Window w(start);
        if (!sharedDatabase->isOpen())
            return 3;
        w.dialogs.file = [&](QWidget*, const QString&, const QString&, const QString&, bool) { return target; };
        const bool opened = w.window->openLocalDatabaseWithPrompt();
        out << "opened " << (opened ? 1 : 0) << "\n";
        out << "state " << int(w.window->connectionState()) << "\n";
        out << "readonly " << (sharedDatabase->readOnly ? 1 : 0) << "\n";
        out << "database " << sharedDatabase->getDBSpecifier().path() << "\n";
        for (const RecordingPrompter::Shown& shown : prompter.all())
            out << "box " << QString(shown.text).replace(QLatin1Char('\n'), QLatin1Char(' ')) << "\n";
    }
    out.flush();
    return 0;
}
