// Opens the main window on a database in the home folder and lists that folder where the
// program lists files: the External Files dock, or one of the file dialogs. Then prints
// whether this process still holds SQLite's locks on the database file and its "-shm", once
// the window is open and again once the folder is listed:
//   window <0|1> <0|1>, listed <0|1>, database <0|1>, shm <0|1>
// Run on a real X display under a desktop whose theme takes file icons from the files' types.
//
//   helper_filelisting <home> <dock|open|save|files>

#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSettings>
#include <QTextStream>
#include <QTimer>
#include <functional>

#include "app/externalfilemodel.h"
#include "app/mainwindow.h"
#include "app/makerserver.h"
#include "app/platformdialogs.h"
#include "app/startup.h"
#include "database/database.h"
#include "platform/prompter.h"
#include "sqlitelockprobe.h"
#include "testmain.h"
#include "windowfixture.h"

namespace {

bool waitFor(const std::function<bool()>& condition)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Whether the model lists the database and its two companions in the folder, with their
// icons drawn and their types known.
bool lists(QFileSystemModel* model, const QString& folder, const QString& database)
{
    const QModelIndex parent = model->index(folder);
    if (model->canFetchMore(parent))
        model->fetchMore(parent);
    QStringList wanted{database, database + "-wal", database + "-shm"};
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (!wanted.removeOne(model->filePath(index)))
            continue;
        model->data(index, Qt::DecorationRole).value<QIcon>().pixmap(32);
        model->type(index);
    }
    return wanted.isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const QString home = QString::fromLocal8Bit(argv[1]);
    const QString where = QString::fromLocal8Bit(argv[2]);
    tovikPrepareTestEnvironment(home);
    Startup::registerEarlyMetaTypes();
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quellmar Software"));
    QCoreApplication::setApplicationName(QStringLiteral("Tovik"));
    Startup::registerLateMetaTypes();
    QSettings().setValue(MakerServer::addressKey, QString());
    QSettings().setValue(QStringLiteral("MainWindow/externalFileDockShown"), true);

    // A database with no type of its own for the desktop: only its contents could tell.
    const QString path = home + "/listed.tov";
    if (Database::createNewSQLiteDB(path) != Database::OpenSuccess)
        return 3;
    QTextStream out(stdout);
    bool listed = false;
    {
        Window w(path);
        if (!sharedDatabase->isOpen() || !sharedDatabase->query("SELECT COUNT(*) FROM files;").isValid())
            return 4;
        out << "window " << (SqliteLockProbe::databaseHeld(path) ? 1 : 0) << " "
            << (SqliteLockProbe::sharedMemoryHeld(path) ? 1 : 0) << "\n";
        w.window->show();
        if (where == "dock") {
            auto* dock = w.window->findChild<QDockWidget*>(QStringLiteral("externalFileDock"));
            auto* model = w.window->findChild<ExternalFileModel*>();
            if (!dock || !model)
                return 6;
            dock->show();
            dock->raise();
            listed = waitFor([&] { return lists(model, home, path); });
            dock->widget()->grab();
        } else {
            // The dialog is worked from inside its own event loop.
            QTimer poll;
            poll.setInterval(20);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog)
                    return;
                poll.stop();
                auto* model = dialog->findChild<QFileSystemModel*>();
                listed = model && waitFor([&] { return lists(model, home, path); });
                dialog->grab();
                dialog->reject();
            });
            poll.start();
            PlatformDialogs dialogs;
            if (where == "open")
                dialogs.chooseFile(w.window, QStringLiteral("Open Database"), home, QStringLiteral("*"), false);
            else if (where == "files")
                dialogs.chooseFiles(w.window, QStringLiteral("Add Files"), home);
            else if (where == "save")
                Prompter::instance()->saveFileName(w.window, QStringLiteral("Export"), home, QString());
            else
                return 2;
        }
        out << "listed " << (listed ? 1 : 0) << "\n";
        out << "database " << (SqliteLockProbe::databaseHeld(path) ? 1 : 0) << "\n";
        out << "shm " << (SqliteLockProbe::sharedMemoryHeld(path) ? 1 : 0) << "\n";
        out.flush();
    }
    return 0;
}
