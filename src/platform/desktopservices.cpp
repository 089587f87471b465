#include "platform/desktopservices.h"
#include "platform/applog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

void openFolderOf(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}
} // namespace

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

void DesktopServices::showInFolder(const QString& path)
{
    QProcess* process = new QProcess(QCoreApplication::instance());
    const QString target = path;
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     [process, target](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exitCode != 0) {
                             qCDebug(lcApp) << "No file manager showed the file; opening its folder.";
                             openFolderOf(target);
                         }
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, target](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            openFolderOf(target);
            process->deleteLater();
        }
    });
    process->start(dbusSendProgram, showItemsArguments(path));
}
