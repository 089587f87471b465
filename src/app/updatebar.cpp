/*
 * Leads an update through the tool bar stage by stage: offer, progress with a cancel action,
 * installation. Signals of the update handler and clicks of the user both move it along; a click
 * on the offer and getNewVersionNow share getLatest(), which swaps the offer for the progress row
 * before starting the download. When the download ends, that row goes and the install action
 * appears only on success.
 */
#include "app/updatebar.h"

#include <QAction>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSettings>
#include <QToolBar>
#include <limits>

#include "app/updatehandler.h"

UpdateBar::UpdateBar(QToolBar* bar, QWidget* parent)
    : QObject(parent), parentWidget(parent), updateHandler(new UpdateHandler(parent))
{
    downloadNewVersionAction = bar->addAction(tr("Download New Version"));
    connect(downloadNewVersionAction, &QAction::triggered, this, &UpdateBar::getLatest);
    installNewVersionAction = bar->addAction(tr("Install New Version"));
    connect(installNewVersionAction, &QAction::triggered, this, &UpdateBar::installNewVersion);
    downloadNewVersionAction->setVisible(false);
    installNewVersionAction->setVisible(false);
    connect(updateHandler, &UpdateHandler::getNewVersionNow, this, &UpdateBar::getLatest);
    connect(updateHandler, &UpdateHandler::newVersionAvailable, downloadNewVersionAction, &QAction::setVisible);
    connect(updateHandler, &UpdateHandler::newVersionDownloaded, this, &UpdateBar::newVersionDownloaded);

    auto* downloadWidget = new QWidget(parent);
    auto* downloadLayout = new QHBoxLayout(downloadWidget);
    downloadLayout->addWidget(new QLabel(tr("Downloading new version: "), downloadWidget));
    downloadProgressBar = new QProgressBar(downloadWidget);
    downloadLayout->addWidget(downloadProgressBar);
    downloadWidgetAction = bar->addWidget(downloadWidget);
    // A widget in a tool bar is shown and hidden through the action that addWidget() returned, not
    // through the widget itself.
    downloadWidgetAction->setVisible(false);
    connect(updateHandler, &UpdateHandler::downloadProgress, this, &UpdateBar::showDownloadProgress);

    cancelDownloadAction = new QAction(QIcon(QStringLiteral(":icons/delete.png")), tr("Cancel Download"), parent);
    // Adding an existing action does not make the bar its owner; it belongs to parent.
    bar->addAction(cancelDownloadAction);
    connect(cancelDownloadAction, &QAction::triggered, this, &UpdateBar::stopDownload);
    cancelDownloadAction->setVisible(false);

    // A missing key counts as false: no check until the preferences were saved once.
    if (QSettings().value(QStringLiteral("PreferencesDialog/checkForUpdates")).toBool())
        updateHandler->checkForUpdates();
}

void UpdateBar::getLatest()
{
    downloadNewVersionAction->setVisible(false);
    downloadWidgetAction->setVisible(true);
    cancelDownloadAction->setVisible(true);
    updateHandler->downloadLatest();
}

void UpdateBar::showDownloadProgress(qlonglong received, qlonglong total)
{
    // Sizes beyond an int are shown in kilobytes; an unknown total shows a busy bar.
    const int shift = total > std::numeric_limits<int>::max() ? 10 : 0;
    // A total of 3,000,000,000 bytes exceeds an int, so it is shifted by 10 and gives a maximum of
    // 2,929,687. A total of -1 gives 0, which together with the minimum of 0 makes the bar busy.
    downloadProgressBar->setMaximum(total < 0 ? 0 : int(total >> shift));
    // Must use the same shift as the maximum, or the proportion shown would be wrong.
    downloadProgressBar->setValue(int(received >> shift));
}

void UpdateBar::newVersionDownloaded(bool ok)
{
    downloadWidgetAction->setVisible(false);
    cancelDownloadAction->setVisible(false);
    installNewVersionAction->setVisible(ok);
}

void UpdateBar::stopDownload()
{
    // The progress row is hidden right here, without waiting for the handler to report an end.
    updateHandler->cancel();
    downloadWidgetAction->setVisible(false);
    cancelDownloadAction->setVisible(false);
}

void UpdateBar::installNewVersion()
{
    // The question can be declined; the program quits only when the installer started.
    if (updateHandler->confirmAndInstall(parentWidget))
        QCoreApplication::quit();
}
