/*
 * Runs an update from version check to installer start over one network manager. A version check
 * stores a newer version of the same major number in latestVersion; downloadLatest() takes that
 * value, so a check must come first. Arriving bytes go into a QSaveFile, and the finish handler
 * commits it, has the signature verified and sets the verified flag that installNewVersion()
 * requires. The reply pointer marks a running download, while cancelled and writeFailed tell the
 * finish handler why a reply was aborted.
 */
#include "app/updatehandler.h"
#include "platform/applog.h"
#include "database/versions.h"
#include "app/installerlauncher.h"
#include "app/makerserver.h"
#include "platform/prompter.h"
#include "database/utilities.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>

namespace {
// A request that receives nothing for this long is given up.
constexpr int transferTimeoutMs = 30000;

QNetworkRequest requestFor(const QUrl& url)
{
    QNetworkRequest request(url);
    // Redirects are followed unless they lead from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}
} // namespace

const QString UpdateHandler::leadingMarker = QStringLiteral("<tov>");
const QString UpdateHandler::trailingMarker = QStringLiteral("</v>");

UpdateHandler::UpdateHandler(QObject* parent)
    : QObject(parent), manager(new QNetworkAccessManager(this)), folder(QDir::tempPath())
{
}

UpdateHandler::~UpdateHandler()
{
    // An unfinished download goes; a completed installer stays in the folder.
    if (!installerStarted)
        dropDownloadFile();
}

QString UpdateHandler::installerName(const QString& version)
{
    // The name is built from the digits alone, so the caller must have checked the version's form
    // before.
    QString digits = version;
    digits.remove(QLatin1Char('.'));
    return QStringLiteral("TovikSetup-%1.exe").arg(digits);
}

void UpdateHandler::checkForUpdates()
{
    qCDebug(lcApp).noquote() << "UPDATER: Checking for updates...";
    sendVersionRequest();
}

void UpdateHandler::checkConnection()
{
    qCDebug(lcApp).noquote() << "UPDATER: Checking connection.";
    sendVersionRequest();
}

void UpdateHandler::sendVersionRequest()
{
    // Without an address no request is sent and no signal follows, so a caller cannot count on
    // checkingSucceeded() after every check.
    const QUrl url = MakerServer::pageAddress(QStringLiteral("/CurrentVersionWIN.php"));
    if (url.isEmpty())
        return;
    QNetworkReply* check = manager->get(requestFor(url));
    connect(check, &QNetworkReply::finished, this, &UpdateHandler::lookAtLatestVersionString);
}

void UpdateHandler::lookAtLatestVersionString()
{
    // The reply is known through sender(), so this slot works only when a reply's signal invokes
    // it.
    auto* check = qobject_cast<QNetworkReply*>(sender());
    if (!check)
        return;
    check->deleteLater();
    // Cleared before any check of the answer, so a failed or unusable one leaves nothing for
    // downloadLatest() to fetch.
    latestVersion.clear();
    if (check->error() != QNetworkReply::NoError) {
        qCDebug(lcApp).noquote() << "UPDATER: Version check failed:" << check->errorString();
        emit checkingSucceeded(false);
        return;
    }
    const QString text = QString::fromLatin1(check->readAll());
    // The answer must be exactly marker, version, marker: a line break after the trailing marker
    // already fails. The size test keeps the length passed to mid() from going negative.
    if (text.size() < leadingMarker.size() + trailingMarker.size() || !text.startsWith(leadingMarker)
        || !text.endsWith(trailingMarker)) {
        qCDebug(lcApp).noquote() << "UPDATER: The version answer is not framed as expected.";
        emit checkingSucceeded(false);
        return;
    }
    // Success here means a well-framed answer, not a newer version; latestVersion is still empty
    // while this signal is handled.
    emit checkingSucceeded(true);
    // For "<tov>4.1.0</v>", 14 characters with markers of 5 and 4, this takes 5 characters from
    // position 5: "4.1.0".
    const QString version = text.mid(leadingMarker.size(), text.size() - leadingMarker.size() - trailingMarker.size());
    qCDebug(lcApp).noquote() << "UPDATER: Got the version string" << version;

    // Only three plain numbers may name an installer: anything else could reach the path.
    static const QRegularExpression plainVersion(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+$"));
    if (!plainVersion.match(version).hasMatch())
        return;
    bool newerValid = false;
    bool majorValid = false;
    const bool newer = isVersionNewer(version, programVersion, &newerValid);
    const bool sameMajor = isSameMajorVersion(version, programVersion, &majorValid);
    // A version of another major number, or a comparison reported as invalid, ends the check
    // without a further signal.
    if (!(newer && sameMajor && newerValid && majorValid))
        return;
    // Stored before the signals, because a directly connected slot may call downloadLatest() at
    // once and that reads it.
    latestVersion = version;
    if (QSettings().value(QStringLiteral("PreferencesDialog/autoUpdate"), false).toBool())
        emit getNewVersionNow();
    else
        emit newVersionAvailable(true);
}

void UpdateHandler::downloadLatest()
{
    qCDebug(lcApp).noquote() << "UPDATER: Downloading latest version...";
    // The running download goes on untouched, and this call emits no newVersionDownloaded() of its
    // own.
    if (reply) {
        qCDebug(lcApp).noquote() << "UPDATER: A download is already running.";
        return;
    }
    // A version is downloaded once per check.
    const QString version = latestVersion;
    // After this, a repeated call reports false until another check finds a version, even when
    // this download fails.
    latestVersion.clear();
    const QUrl base = MakerServer::baseAddress();
    if (version.isEmpty() || base.isEmpty()) {
        qCDebug(lcApp).noquote() << "UPDATER: No new version to download.";
        emit newVersionDownloaded(false);
        return;
    }
    const QString name = installerName(version);
    qCDebug(lcApp).noquote() << "UPDATER:" << name;
    // Kept apart because latestVersion is already empty when the finish handler needs the version
    // for its message.
    downloadingVersion = version;
    downloadPath = QDir(folder).filePath(name);
    qCDebug(lcApp).noquote() << "UPDATER: Saving to" << QDir::toNativeSeparators(downloadPath);

    // An installer already at the path stays until the new one is complete.
    dropDownloadFile();
    // Reset before anything can fail, so a verification of an earlier file cannot carry over to
    // the new path.
    verified = false;
    cancelled = false;
    writeFailed = false;
    received = 0;
    // The installer is written beside its final name and takes that name only when complete.
    downloadFile = new QSaveFile(downloadPath, this);
    // Opened before the request is sent: on failure reply stays null and isDownloading() stays
    // false.
    if (!downloadFile->open(QIODevice::WriteOnly)) {
        qCWarning(lcApp).noquote() << "UPDATER: Cannot write" << downloadPath << downloadFile->errorString();
        dropDownloadFile();
        reportDownloadError();
        return;
    }

    const QUrl url = MakerServer::pageAddress(QLatin1Char('/') + name);
    reply = manager->get(requestFor(url));
    qCDebug(lcApp).noquote() << "UPDATER:" << url.toString();
    // Progress reports are throttled, so the bytes are also taken as they arrive.
    connect(reply, &QNetworkReply::readyRead, this, &UpdateHandler::writeArrivedBytes);
    connect(reply, &QNetworkReply::downloadProgress, this, &UpdateHandler::handleDownloadProgress);
    connect(reply, &QNetworkReply::finished, this, &UpdateHandler::handleFinishedDownloading);
}

void UpdateHandler::handleDownloadProgress(qlonglong received, qlonglong total)
{
    // The parameter hides the member of the same name: listeners get the network's count, while
    // receivedBytes() counts what was read here.
    emit downloadProgress(received, total);
    writeArrivedBytes();
}

void UpdateHandler::writeArrivedBytes()
{
    // cancel() drops the file before it aborts, so a signal arriving during the abort ends here
    // instead of writing through a null pointer.
    if (!downloadFile || !reply || !reply->isOpen() || writeFailed)
        return;
    // Two signals lead here; whichever comes second may find nothing left, and writing zero bytes
    // counts as success.
    const QByteArray data = reply->readAll();
    received += data.size();
    if (downloadFile->write(data) != data.size()) {
        qCWarning(lcApp).noquote() << "UPDATER: Writing the installer failed:" << downloadFile->errorString();
        // Set before abort(), which makes the reply emit finished(): the finish handler must
        // already see the failure.
        writeFailed = true;
        reply->abort();
    }
}

void UpdateHandler::handleFinishedDownloading()
{
    qCDebug(lcApp).noquote() << "UPDATER: Handling completion of download...";
    auto* finished = qobject_cast<QNetworkReply*>(sender());
    // A reply other than the current one is disposed of without touching the state of the current
    // download.
    if (!finished || finished != reply) {
        if (finished)
            finished->deleteLater();
        return;
    }
    // Cleared before any result is emitted, so a slot sees isDownloading() as false and may start
    // another download. The local pointer stays usable, since deleteLater() waits for the event
    // loop.
    reply = nullptr;
    finished->deleteLater();

    // Tested before the error, because an aborted reply also carries one and the user would get an
    // error message for their own cancel.
    if (cancelled) {
        // The user stopped it; cancel() already removed the partial file.
        cancelled = false;
        dropDownloadFile();
        emit newVersionDownloaded(false);
        return;
    }

    bool complete = finished->error() == QNetworkReply::NoError && downloadFile && !writeFailed;
    if (complete) {
        qCDebug(lcApp).noquote() << "UPDATER: Looks like things were successful.";
        // Takes the bytes that came after the last readyRead() or progress signal; without them
        // the installer would be cut short.
        const QByteArray rest = finished->readAll();
        received += rest.size();
        // The order matters: commit() gives the file its final name only after the last bytes were
        // written in full. If commit() fails, a file already at that path is kept.
        complete = downloadFile->write(rest) == rest.size() && !writeFailed && downloadFile->commit();
        delete downloadFile;
        downloadFile = nullptr;
    } else {
        qCDebug(lcApp).noquote() << "UPDATER: Download failed:" << finished->errorString();
    }
    // Covers both a failed transfer, where the file object still exists, and a failed commit,
    // where it is already gone.
    if (!complete) {
        dropDownloadFile();
        reportDownloadError();
        return;
    }

    // The file has its final name by now, so a rejected one must be removed from that path.
    switch (InstallerLauncher::instance()->verify(downloadPath)) {
    case InstallerLauncher::Verified:
        verified = true;
        emit newVersionDownloaded(true);
        return;
    case InstallerLauncher::Rejected:
        qCWarning(lcApp).noquote() << "UPDATER: The installer's signature is not valid; removed.";
        QFile::remove(downloadPath);
        reportDownloadError();
        return;
    case InstallerLauncher::NoVerifier:
        // verified stays false, so installNewVersion() refuses this file, and the signal reports
        // false although the download itself is complete and stays on disk.
        qCDebug(lcApp).noquote() << "UPDATER: No signature check on this system; the installer is not started.";
        Prompter::instance()->information(
            tr("New Version Downloaded"),
            tr("The installer of version %1 was saved as\n%2\n\nThis system cannot verify its signature, so "
               "Tovik does not start it. Check the file before you run it yourself.")
                .arg(downloadingVersion, QDir::toNativeSeparators(downloadPath)));
        emit newVersionDownloaded(false);
        return;
    }
}

void UpdateHandler::reportDownloadError()
{
    Prompter::instance()->information(tr("Error Downloading Update"),
                                      tr("An error occurred while downloading the new version."));
    emit newVersionDownloaded(false);
}

bool UpdateHandler::installNewVersion()
{
    // Checked again right before the start: the file may have been changed since.
    if (!verified || downloadPath.isEmpty()
        || InstallerLauncher::instance()->verify(downloadPath) != InstallerLauncher::Verified) {
        qCWarning(lcApp).noquote() << "UPDATER: No verified installer to start.";
        // A failed check is final for this download: later calls are refused until a new one is
        // verified.
        verified = false;
        return false;
    }
    // The result also steers the destructor. A failed launch leaves verified set, so the start can
    // be tried again.
    installerStarted = InstallerLauncher::instance()->launch(downloadPath);
    if (!installerStarted)
        qCWarning(lcApp).noquote() << "UPDATER: The installer could not be started:" << downloadPath;
    return installerStarted;
}

bool UpdateHandler::confirmAndInstall(QWidget* parent)
{
    const QMessageBox::StandardButton answer = Prompter::instance()->message(
        QMessageBox::Information, tr("Update"),
        tr("This program must close in order to open the installer of a new version."),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, parent);
    // False stands for a declined question as well as a failed start; declining keeps the verified
    // installer for a later try.
    if (answer != QMessageBox::Ok)
        return false;
    return installNewVersion();
}

void UpdateHandler::cancel()
{
    qCDebug(lcApp).noquote() << "cancel()";
    // Goes before the abort so that no late bytes are written. With a running download the finish
    // handler then emits newVersionDownloaded(false); without one no signal is sent.
    dropDownloadFile();
    if (reply) {
        cancelled = true;
        reply->abort();
    }
}

void UpdateHandler::dropDownloadFile()
{
    if (!downloadFile)
        return;
    // Without this call deleting an open QSaveFile would still discard the data, but the intent to
    // keep the target untouched is explicit here; downloadPath is not cleared.
    downloadFile->cancelWriting();
    delete downloadFile; // removes the partial file
    downloadFile = nullptr;
}
