#pragma once

#include <QString>

// What the program asks of the system before and when it starts a downloaded installer:
// whether the file carries a valid code signature of the program's maker, and starting it
// as a separate process. Tests install a double with setInstance().
class InstallerLauncher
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

    // The current launcher (the system's own until another is set); never null.
    static InstallerLauncher* instance();
    // Makes launcher current (not owned) and returns the previous one; null restores the default.
    static InstallerLauncher* setInstance(InstallerLauncher* launcher);
};
