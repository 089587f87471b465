#pragma once

#include <QQueue>
#include <QString>
#include <QStringList>

#include "database/dbspecifier.h"
#include "database/dbspecifierlackingpassword.h"

class MainWindow;
class QSettings;
class QSplashScreen;

// The decisions that the program makes once at start, before any window exists.
class Startup
{
public:
    // Registers the types that queued signals and the settings store need, by name.
    static void registerEarlyMetaTypes();
    static void registerLateMetaTypes();

    // Records the program version in the settings. Returns whether it differs from the
    // version that ran last; *firstRun tells whether no version was recorded at all.
    static bool recordVersion(QSettings& settings, bool* firstRun);

    // The database to open at start: the one argument, else the demo database of the
    // working folder on a first run when it is there, else the newest recent entry when it
    // is a local file (one that is gone is named, so that the window can say so). A local
    // path is made whole against the working folder of the start.
    // A null specifier means that the program starts with no database open.
    static DBSpecifier chooseFirstDatabase(const QStringList& arguments, bool firstRun,
                                           const QQueue<DBSpecifierLackingPassword>& recent,
                                           const QString& workingFolder);

    // Makes sharedDatabase: closed, remembering the start database (none for a null
    // specifier). Nothing connects to the start database here: the main window's delayed
    // set-up opens it through the one open path of the window, which checks the version
    // (and asks before an upgrade) before anything is written to it.
    static void createSharedDatabase(const DBSpecifier& start);

    // The recent list as stored, empty when absent or of another type.
    static QQueue<DBSpecifierLackingPassword> storedRecentDatabases(const QSettings& settings);

    // Makes the main window ready to be shown: the modification checker with its marks of
    // missing files, the application style sheet, the views and the icons of file kinds.
    static void prepareMainWindow(MainWindow& window);

    // Shows the main window, the splash screen until then (none: no splash screen), and runs
    // the program until the window closes or the user asks for its end (ProgramExit, which
    // the caller installs). The window stores its state and its threads end before this
    // returns the result of the event loop.
    static int runMainWindow(QSplashScreen* splash, bool versionChanged);

    static const QString recentDatabasesKey;
};
