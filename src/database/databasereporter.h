#pragma once

#include <QString>

#include "support/installable.h"

// How the database layer tells the user about an error that needs them (a permission
// problem, a failed statement, a busy or read-only database). The database layer knows
// no widgets: the program installs an implementation that shows message boxes; until
// then, reports only go to the log (instance() and setInstance() come from Installable).
class DatabaseReporter : public Installable<DatabaseReporter>
{
public:
    enum Kind { Critical, Warning, Information };

    virtual ~DatabaseReporter();

    // Shows one report. Called in the GUI thread only (see deliver()).
    virtual void report(Kind kind, const QString& title, const QString& text) = 0;

    // Reports in the GUI thread: at once when called there (the call returns after the
    // user has seen it), queued to the GUI thread otherwise.
    static void deliver(Kind kind, const QString& title, const QString& text);

private:
    friend class Installable<DatabaseReporter>;
    // The default reporter, which only logs.
    static DatabaseReporter* defaultInstance();
};
