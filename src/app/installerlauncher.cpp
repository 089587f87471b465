/*
 * Passes a path to a detached process and answers every signature check with NoVerifier.
 */
#include "app/installerlauncher.h"

#include <QProcess>

InstallerLauncher::~InstallerLauncher() = default;

InstallerLauncher::Verdict InstallerLauncher::verify(const QString&)
{
    return NoVerifier;
}

bool InstallerLauncher::launch(const QString& path)
{
    return QProcess::startDetached(path, QStringList());
}
