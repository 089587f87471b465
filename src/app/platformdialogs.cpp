#include "app/platformdialogs.h"

#include <QFileDialog>

#include "app/databaseconnectdialog.h"

QString PlatformDialogs::chooseFile(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter, bool forSaving)
{
    return forSaving ? QFileDialog::getSaveFileName(parent, caption, folder, filter)
                     : QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString PlatformDialogs::chooseFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    return QFileDialog::getExistingDirectory(parent, caption, folder);
}

QStringList PlatformDialogs::chooseFiles(QWidget* parent, const QString& caption, const QString& folder)
{
    return QFileDialog::getOpenFileNames(parent, caption, folder);
}

DBDetails PlatformDialogs::promptForDetails(const DBDetails& initial)
{
    return DatabaseConnectDialog::promptForDBDetails(initial);
}
