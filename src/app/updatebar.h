#pragma once

#include <QObject>

class QAction;
class QProgressBar;
class QToolBar;
class QWidget;
class UpdateHandler;

// The new-version widgets at the end of a tool bar: "Download New Version" once a newer
// version is known, the download's progress with "Cancel Download", then "Install New
// Version". It checks for a new version at once when the preferences ask for it.
class UpdateBar : public QObject
{
    Q_OBJECT
public:
    UpdateBar(QToolBar* bar, QWidget* parent);

public slots:
    void getLatest();
    void installNewVersion();
    void newVersionDownloaded(bool ok);
    void showDownloadProgress(qlonglong received, qlonglong total);
    void stopDownload();

private:
    QWidget* parentWidget;
    UpdateHandler* updateHandler;
    QAction* downloadNewVersionAction = nullptr;
    QAction* installNewVersionAction = nullptr;
    QAction* cancelDownloadAction = nullptr;
    QAction* downloadWidgetAction = nullptr;
    QProgressBar* downloadProgressBar = nullptr;
};
