#pragma once

#include <QString>

#include "support/installable.h"

// What the program asks of the system before and when it starts a downloaded installer:
// whether the file carries a valid code signature of the program's maker, and starting it
// as a separate process. Tests install a double with setInstance() (from Installable).
class InstallerLauncher : public Installable<InstallerLauncher>
{
public:
    enum Verdict {
        Verified,   // signed by the maker, signature valid
        Rejected,   // unsigned, signed by someone else, or tampered with
        NoVerifier  // this system offers no way to check the signature
    };

    virtual ~InstallerLauncher();

    // Checks the installer's signature. This build has no signature check for any system,
    // so it answers NoVerifier and the installer is never started.
    virtual Verdict verify(const QString& path);
    // Starts the installer detached, without arguments; false when it could not be started.
    virtual bool launch(const QString& path);
};
