// One run of the main window for the restart test: "change" alters the window state and a
// preference and closes; "report" prints what the window and the preferences show;
// "closeshown" and "closehidden" close the window as the user does, with the External Files
// dock shown or hidden; "stored" prints what the settings hold for that dock.
//
//   helper_windowstate <home> <database> change|report|closeshown|closehidden|stored

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextStream>
#include <QToolBar>

#include "app/mainwindow.h"
#include "app/makerserver.h"
#include "app/preferencesdialog.h"
#include "app/startup.h"
#include "database/database.h"
#include "testmain.h"

static QAction* actionNamed(QMainWindow* window, const QString& text)
{
    for (QAction* a : window->findChildren<QAction*>()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    tovikPrepareTestEnvironment(QString::fromLocal8Bit(argv[1]));
    Startup::registerEarlyMetaTypes();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    Startup::registerLateMetaTypes();
    // Saving the preferences turns the update check on; no request may leave this machine.
    QSettings().setValue(MakerServer::addressKey, QString());
    const QString mode = QString::fromLocal8Bit(argv[3]);
    const QString key = QStringLiteral("PreferencesDialog/slideshowIncrementTime");

    sharedDatabase = new Database(DBSpecifier(QString::fromLocal8Bit(argv[2])));
    QTextStream out(stdout);
    {
        MainWindow window;
        window.initialise();
        window.show();
        while (!window.isSetUp())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QDockWidget* external = window.findChild<QDockWidget*>(QStringLiteral("externalFileDock"));
        if (mode == QLatin1String("change")) {
            actionNamed(&window, QStringLiteral("List"))->trigger();
            actionNamed(&window, QStringLiteral("File Search"))->setChecked(true);
            external->hide();
            window.setGeometry(40, 50, 900, 640);
            PreferencesDialog preferences(nullptr);
            preferences.findChild<QSpinBox*>(QString(), Qt::FindChildrenRecursively); // built
            for (QSpinBox* s : preferences.findChildren<QSpinBox*>()) {
                if (s == preferences.control(key))
                    s->setValue(42);
            }
            preferences.accept();
        } else if (mode == QLatin1String("closeshown") || mode == QLatin1String("closehidden")) {
            external->setVisible(mode == QLatin1String("closeshown"));
            window.close();
        } else if (mode == QLatin1String("stored")) {
            out << "externalFileDockShown "
                << QSettings().value(QStringLiteral("MainWindow/externalFileDockShown")).toString() << "\n";
        } else {
            PreferencesDialog preferences(nullptr);
            out << "page " << window.findChild<QStackedWidget*>()->currentIndex() << "\n";
            out << "search " << actionNamed(&window, QStringLiteral("File Search"))->isChecked() << "\n";
            out << "external " << external->isVisible() << "\n";
            out << "size " << window.width() << "x" << window.height() << "\n";
            out << "slideshow " << qobject_cast<QSpinBox*>(preferences.control(key))->value() << "\n";
            out << "recent " << window.recentDatabaseList().size() << "\n";
        }
        QCoreApplication::processEvents();
    }
    delete sharedDatabase;
    return 0;
}
