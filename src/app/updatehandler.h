#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;
class QWidget;

// Asks the maker's server which version is current, tells its owner whether a newer version
// of the same major version exists, downloads that version's installer into the temporary
// folder and starts it. An installer is started only when its signature was verified; where
// the system offers no verifier the user is told where the downloaded file is instead.
class UpdateHandler : public QObject
{
    Q_OBJECT

public:
    explicit UpdateHandler(QObject* parent = nullptr);
    ~UpdateHandler() override;

    // The framing of the server's version answer: leading marker, version, trailing marker.
    static const QString leadingMarker;
    static const QString trailingMarker;
    // The installer's file name for a version: "TovikSetup-410.exe" for "4.1.0".
    static QString installerName(const QString& version);

    // The folder that receives installers; the system's temporary folder unless set.
    QString downloadFolder() const { return folder; }
    void setDownloadFolder(const QString& path) { folder = path; }
    // Full path of the last installer asked for (empty before the first download).
    QString installerPath() const { return downloadPath; }
    // True while an installer download runs.
    bool isDownloading() const { return !reply.isNull(); }
    // Bytes of the installer received by the running or last download.
    qint64 receivedBytes() const { return received; }

    // Asks whether the program may close to run the installer (Ok or Cancel); on Ok starts a
    // verified installer. True when the installer was started and the program should quit.
    bool confirmAndInstall(QWidget* parent);

signals:
    void checkingSucceeded(bool ok);
    void newVersionAvailable(bool available);
    void newVersionDownloaded(bool ok);
    void getNewVersionNow();
    void downloadProgress(qlonglong received, qlonglong total);

public slots:
    void checkForUpdates();
    void checkConnection();
    void downloadLatest();
    // Starts the downloaded installer if it was verified and still verifies; true when started.
    bool installNewVersion();
    void cancel();

private slots:
    void lookAtLatestVersionString();
    void handleFinishedDownloading();
    void handleDownloadProgress(qlonglong received, qlonglong total);

private:
    void sendVersionRequest();
    void writeArrivedBytes();
    void dropDownloadFile();
    void reportDownloadError();

    QNetworkAccessManager* manager;
    QSaveFile* downloadFile = nullptr;
    QString downloadPath;
    bool installerStarted = false;
    QPointer<QNetworkReply> reply;
    QString latestVersion;

    QString folder;
    QString downloadingVersion;
    bool verified = false;
    bool cancelled = false;
    bool writeFailed = false;
    qint64 received = 0;
};
