#include "app/installerlauncher.h"

#include <QProcess>
#include <atomic>

namespace {
InstallerLauncher defaultLauncher;
std::atomic<InstallerLauncher*> currentLauncher{nullptr};
} // namespace

InstallerLauncher::~InstallerLauncher() = default;

InstallerLauncher::Verdict InstallerLauncher::verify(const QString&)
{
    return NoVerifier;
}

bool InstallerLauncher::launch(const QString& path)
{
    return QProcess::startDetached(path, QStringList());
}

InstallerLauncher* InstallerLauncher::instance()
{
    InstallerLauncher* l = currentLauncher.load();
    return l ? l : &defaultLauncher;
}

InstallerLauncher* InstallerLauncher::setInstance(InstallerLauncher* launcher)
{
    InstallerLauncher* previous = instance();
    currentLauncher.store(launcher);
    return previous;
}
