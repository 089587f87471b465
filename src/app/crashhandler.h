#pragma once

#include <QString>

#include "support/installable.h"

// What the program does when it crashes: it writes a report of the crash (the signal, the
// program's version and file, and a backtrace of the crashing thread) into a per-user
// folder, then lets the crash end the process as it would have without the handler. The
// backtrace names the program's own functions, local ones too, from the symbol table of the
// program's file (read when the handler is installed).
//
// One handler is current per process (the platform's own until another is set); tests
// install a double with setInstance() (from Installable).
class CrashHandler : public Installable<CrashHandler>
{
public:
    virtual ~CrashHandler();

    // Installs the handler; reports go to folder (created when missing). False when the
    // folder cannot be made or the handler cannot be installed. Needs no application object.
    virtual bool install(const QString& folder);
    // The folder that install() was given (empty before).
    QString reportFolder() const { return folder; }

    // The per-user folder of crash reports: the application's data folder plus "/crashes".
    static QString defaultReportFolder();

protected:
    QString folder;
};

// A double for tests: records the folder and installs nothing.
class RecordingCrashHandler : public CrashHandler
{
public:
    bool install(const QString& reportTo) override
    {
        folder = reportTo;
        ++installs;
        return true;
    }
    int installs = 0;
};
