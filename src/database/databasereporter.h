#pragma once

#include <QString>

// How the database layer tells the user about an error that needs them (a permission
// problem, a failed statement, a busy or read-only database). The database layer knows
// no widgets: the program installs an implementation that shows message boxes; until
// then, reports only go to the log.
class DatabaseReporter
{
public:
    enum Kind { Critical, Warning, Information };

    virtual ~DatabaseReporter();

    // Shows one report. Called in the GUI thread only (see deliver()).
    virtual void report(Kind kind, const QString& title, const QString& text) = 0;

    // The current reporter; never null (the default one logs).
    static DatabaseReporter* instance();
    // Makes reporter current (not owned) and returns the previous one; null restores the default.
    static DatabaseReporter* setInstance(DatabaseReporter* reporter);

    // Reports in the GUI thread: at once when called there (the call returns after the
    // user has seen it), queued to the GUI thread otherwise.
    static void deliver(Kind kind, const QString& title, const QString& text);
};
