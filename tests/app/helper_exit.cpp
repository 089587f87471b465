// Starts the program's window as main() does (with its splash screen) on the database given,
// asks for Database > Exit at one moment of the start, and prints "ended <result>" once the
// program's run has returned:
//   opening: while the start database is being opened;
//   box:     while a message box is shown (a start database that is not there is said so);
//   shown:   as soon as the window is shown.
// or while an operation runs:
//   export:     while an export runs (held until Exit was asked); the export must have been
//               told to stop, else the helper returns 3;
//   duplicates: while the list of duplicates of an add is open (the add copies the folder
//               <home>/adding into the database).
//
//   helper_exit <home> <database> <opening|box|shown|export|duplicates>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSemaphore>
#include <QPixmap>
#include <QSettings>
#include <QSplashScreen>
#include <QTextStream>
#include <QTimer>

#include "app/databaseflows.h"
#include "app/mainwindow.h"
#include "app/makerserver.h"
#include "app/programexit.h"
#include "app/startup.h"
#include "adding/duplicateprompt.h"
#include "adding/fileaddworker.h"
#include "database/database.h"
#include "fileops/backgroundexport.h"
#include "fileops/miscoperationthread.h"
#include "testmain.h"

namespace {

MainWindow* theWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<MainWindow*>(widget))
            return window;
    return nullptr;
}

// The user's Database > Exit.
void exitFromTheMenu()
{
    MainWindow* window = theWindow();
    if (!window)
        return;
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == QLatin1String("Exit")) {
            action->trigger();
            return;
        }
}

// An export that asks for Exit once it runs, and ends when it is told to stop (or after a
// minute, which the helper reports).
// -1: the export did not run; 0: it ended untold; 1: it was told to stop.
std::atomic_int exportStopSeen{-1};
struct ExitingExport : BackgroundExport {
    int run(Database*, const std::atomic_bool* stopFlag) override
    {
        QSemaphore asked;
        QMetaObject::invokeMethod(qApp, [&asked] {
            exitFromTheMenu();
            asked.release();
        }, Qt::QueuedConnection);
        asked.tryAcquire(1, 60000);
        exportStopSeen = stopFlag->load() ? 1 : 0;
        return 0;
    }
};

// Asks for Exit at the moment named.
class ExitAt : public QObject
{
public:
    explicit ExitAt(const QString& moment) : moment(moment) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || done)
            return false;
        if (moment == QLatin1String("opening") && qobject_cast<MainWindow*>(watched)) {
            // The flows leave the database shown (none yet) in the midst of the open.
            if (auto* flows = watched->findChild<DatabaseFlows*>()) {
                done = true;
                connect(flows, &DatabaseFlows::leavingDatabase, flows, exitFromTheMenu);
            }
        } else if (moment == QLatin1String("box") && qobject_cast<QMessageBox*>(watched)) {
            done = true;
            QTimer::singleShot(0, exitFromTheMenu); // from within the box's own loop
        } else if (moment == QLatin1String("shown") && qobject_cast<MainWindow*>(watched)) {
            done = true;
            QTimer::singleShot(0, exitFromTheMenu);
        } else if (moment == QLatin1String("export") && qobject_cast<MainWindow*>(watched)) {
            done = true;
            auto* window = static_cast<MainWindow*>(watched);
            QTimer::singleShot(0, window, [window] { window->operationThread()->startExport(new ExitingExport); });
        } else if (moment == QLatin1String("duplicates") && !adding && qobject_cast<MainWindow*>(watched)) {
            adding = true;
            auto* window = static_cast<MainWindow*>(watched);
            QTimer::singleShot(0, window, [window] {
                FileAddWorker* worker = window->fileAddWorker();
                FileAddWorker::setLinkToFiles(false);
                const QStringList paths{QDir::home().filePath(QStringLiteral("adding"))};
                QMetaObject::invokeMethod(worker, [worker, paths] { worker->addFiles(paths, QModelIndex(), nullptr); },
                                          Qt::QueuedConnection);
            });
        } else if (moment == QLatin1String("duplicates") && qobject_cast<DuplicatePrompt*>(watched)) {
            done = true;
            QTimer::singleShot(0, exitFromTheMenu); // from within the list's own loop
        }
        return false;
    }

private:
    QString moment;
    bool done = false;
    bool adding = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    tovikPrepareTestEnvironment(QString::fromLocal8Bit(argv[1]));
    Startup::registerEarlyMetaTypes();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    ProgramExit::install();
    // No request may leave this machine.
    QSettings().setValue(MakerServer::addressKey, QString());

    ExitAt exitAt(QString::fromLocal8Bit(argv[3]));
    app.installEventFilter(&exitAt);
    QPixmap picture(64, 64);
    picture.fill(Qt::white);
    QSplashScreen splash(picture);
    splash.show();
    QCoreApplication::processEvents();

    Startup::createSharedDatabase(DBSpecifier(QString::fromLocal8Bit(argv[2])));
    Startup::registerLateMetaTypes();
    const int result = Startup::runMainWindow(&splash, false);
    QTextStream(stdout) << "ended " << result << "\n";
    if (QString::fromLocal8Bit(argv[3]) == QLatin1String("export") && exportStopSeen != 1)
        return 3;
    return 0;
}
