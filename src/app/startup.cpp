#include "app/startup.h"

#include <QApplication>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QSettings>
#include <QSplashScreen>

#include "adding/fileaddworker.h"
#include "adding/presentableduplicates.h"
#include "platform/applog.h"
#include "app/constants.h"
#include "database/versions.h"
#include "app/mainmenus.h"
#include "app/mainwindow.h"
#include "app/programexit.h"
#include "platform/settingskeys.h"
#include "browsing/browsingmetatypes.h"
#include "database/database.h"
#include "database/dbdetails.h"
#include "database/types.h"
#include "fileops/filemodificationchecker.h"
#include "files/filecache.h"
#include "files/missingfiles.h"

const QString Startup::recentDatabasesKey = QStringLiteral("MainWindow/recentDatabases_DBSpecifier2");

void Startup::registerEarlyMetaTypes()
{
    qRegisterMetaType<DBDetails>("DBDetails");
    registerBrowsingMetaTypes(); // SettingsKeys::NodeSortingType, ManualNodesSorter
    qRegisterMetaTypeStreamOperators<DBDetails>("DBDetails");
    qRegisterMetaType<DBSpecifierLackingPassword>("DBSpecifierLackingPassword");
    qRegisterMetaTypeStreamOperators<DBSpecifierLackingPassword>("DBSpecifierLackingPassword");
    qRegisterMetaType<QQueue<DBSpecifierLackingPassword>>("QQueue<DBSpecifierLackingPassword>");
    qRegisterMetaTypeStreamOperators<QQueue<DBSpecifierLackingPassword>>("QQueue<DBSpecifierLackingPassword>");
    qRegisterMetaTypeStreamOperators<QList<int>>("QList<int>");
    qRegisterMetaTypeStreamOperators<QHash<QString, bool>>("QHash<QString, bool>");
    FileAddWorker::registerMetaTypes(); // PresentableDuplicates, OperationVisibility, TBnode*
}

void Startup::registerLateMetaTypes()
{
    FileCache::registerMetaTypes(); // File*, QList<File*>, id, indexRange, idList, QSet<id>
    qRegisterMetaType<QFileInfo>("QFileInfo");
}

bool Startup::recordVersion(QSettings& settings, bool* firstRun)
{
    const QString last = settings.value(QStringLiteral("lastVersionUsed"), QString()).toString();
    if (firstRun)
        *firstRun = last.isEmpty();
    const bool changed = last != programVersion;
    if (changed)
        settings.setValue(QStringLiteral("lastVersionUsed"), programVersion);
    settings.setValue(QStringLiteral("lastVersionDifferent"), changed);
    return changed;
}

DBSpecifier Startup::chooseFirstDatabase(const QStringList& arguments, bool firstRun,
                                         const QQueue<DBSpecifierLackingPassword>& recent,
                                         const QString& workingFolder)
{
    QString path;
    if (arguments.size() == 1 && !arguments.first().isEmpty()) {
        path = arguments.first();
    } else if (firstRun) {
        qCDebug(lcApp) << "FIRST RUN OF THE APPLICATION.";
        // Only a demo database that is there: its absence is no fault of the user's.
        const QString demo = workingFolder + QStringLiteral("/demo.tov");
        if (QFileInfo(demo).isFile())
            path = demo;
    }
    if (!path.isEmpty()) {
        qCDebug(lcApp) << "Setting DBSpecifier to point to demo db.";
        return DBSpecifier(path);
    }
    qCDebug(lcApp) << "Looking to open last database.";
    // The last local database, also when its file is gone: the window then says that it is
    // not there, rather than starting empty without a word.
    if (!recent.isEmpty()) {
        const DBSpecifierLackingPassword& head = recent.head();
        if (!head.isNull && head.type == DBSpecifier::LocalFile && !head.path().isEmpty())
            return DBSpecifier(head.path());
    }
    return DBSpecifier();
}

void Startup::createSharedDatabase(const DBSpecifier& start)
{
    sharedDatabase = start.isNull ? new Database() : Database::createUnopened(start);
}

QQueue<DBSpecifierLackingPassword> Startup::storedRecentDatabases(const QSettings& settings)
{
    const QVariant value = settings.value(recentDatabasesKey);
    if (!value.canConvert<QQueue<DBSpecifierLackingPassword>>())
        return {};
    return value.value<QQueue<DBSpecifierLackingPassword>>();
}

void Startup::prepareMainWindow(MainWindow& window)
{
    FileModificationChecker::create(&window);
    QObject::connect(sharedFileModificationChecker, &FileModificationChecker::noLongerPresent, FileCache::instance(),
                     &FileCache::markAsMissing);
    QObject::connect(sharedFileModificationChecker, &FileModificationChecker::present, FileCache::instance(),
                     &FileCache::markAsFound);
    QObject::connect(MissingFiles::instance(), &MissingFiles::anyMissing, window.mainMenus(), &MainMenus::showLocateFiles);

    QFile styleSheet(styleSheetResource);
    if (styleSheet.open(QIODevice::ReadOnly | QIODevice::Text))
        qApp->setStyleSheet(QString::fromUtf8(styleSheet.readAll()));

    window.initialise();
    FileCache::loadIcons();
    window.setViewsEnabled(sharedDatabase && sharedDatabase->isOpen());
}

int Startup::runMainWindow(QSplashScreen* splash, bool versionChanged)
{
    MainWindow window;
    prepareMainWindow(window);
    window.show();
    if (!QSettings().value(QStringLiteral("MainWindow/externalFileDockShown"), false).toBool()) {
        if (QWidget* dock = window.findChild<QWidget*>(QStringLiteral("externalFileDock")))
            dock->hide();
    }
    if (versionChanged)
        window.showQuickStart();
    // The splash screen waits for the window to be shown, running the events meanwhile: the
    // window's first open may run (and be ended) here, before the event loop.
    if (splash)
        splash->finish(&window);
    const int result = ProgramExit::run();
    // The window's destructor stores its state and ends the adding thread; a check still
    // running in the modification checker is stopped before it goes.
    if (sharedFileModificationChecker)
        sharedFileModificationChecker->stopChecking();
    return result;
}
