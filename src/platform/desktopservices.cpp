/*
 * Hands files and folders to the desktop. showInFolder() starts a dbus-send process that asks the
 * file manager to select the file, and does not wait for it. If the process cannot start or ends
 * badly, showFolderOf() opens the parent folder, and a warning box is the last resort. The process
 * handlers can run after this object is gone, so they hold a weak pointer to its lifetime member
 * and check it before calling back.
 */
#include "platform/desktopservices.h"
#include "platform/applog.h"
#include "platform/prompter.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

QString DesktopServices::dbusSendProgram = QStringLiteral("dbus-send");

DesktopServices::~DesktopServices() = default;

bool DesktopServices::openFile(const QString& path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QStringList DesktopServices::showItemsArguments(const QString& path)
{
    // dbus-send splits array elements at commas, so they travel percent-encoded.
    QString url = QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded());
    url.replace(QLatin1Char(','), QLatin1String("%2C"));
    // --print-reply makes dbus-send wait for the answer, so that its exit code can report an
    // error; the timeout limits that wait to 3000 ms.
    return {QStringLiteral("--session"),
            QStringLiteral("--print-reply"),
            QStringLiteral("--reply-timeout=3000"),
            QStringLiteral("--dest=org.freedesktop.FileManager1"),
            QStringLiteral("--type=method_call"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
            QStringLiteral("array:string:") + url,
            QStringLiteral("string:")};
}

bool DesktopServices::openFolder(const QString& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void DesktopServices::showFolderOf(const QString& path)
{
    if (openFolder(QFileInfo(path).absolutePath()))
        return;
    qCDebug(lcApp) << "Nothing could show the folder of" << path;
    // Said as for a file that nothing can open: a warning box.
    Prompter::instance()->warning(
        QCoreApplication::translate("DesktopServices", "Error showing file"),
        QCoreApplication::translate("DesktopServices", "Tovik is unable to show this file in its folder. There may "
                                                       "not be any file manager on this system."));
}

void DesktopServices::showInFolder(const QString& path)
{
    // Owned by the application rather than by this object, so that the call can still finish after
    // this object is destroyed.
    QProcess* process = new QProcess(QCoreApplication::instance());
    const QString target = path;
    // The answer may come after this object is gone (a test's own instance).
    const std::weak_ptr<char> alive = lifetime;
    const auto fallBack = [this, alive, target] {
        if (alive.lock())
            showFolderOf(target);
    };
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     [process, fallBack](int exitCode, QProcess::ExitStatus status) {
                         process->deleteLater();
                         if (status != QProcess::NormalExit || exitCode != 0) {
                             qCDebug(lcApp) << "No file manager showed the file; opening its folder.";
                             fallBack();
                         }
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, fallBack](QProcess::ProcessError error) {
        // A program that fails to start never emits finished(), so that case is cleaned up here. A
        // crash emits both signals and is left to the handler above; otherwise the folder would be
        // opened twice.
        if (error == QProcess::FailedToStart) {
            process->deleteLater();
            fallBack();
        }
    });
    process->start(dbusSendProgram, showItemsArguments(path));
}
