#include "app/platformdialogs.h"

#include "app/databaseconnectdialog.h"
#include "platform/namelistingfiledialog.h"

QString PlatformDialogs::chooseFile(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter, bool forSaving)
{
    return forSaving ? NameListingFileDialog::getSaveFileName(parent, caption, folder, filter)
                     : NameListingFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QString PlatformDialogs::chooseFolder(QWidget* parent, const QString& caption, const QString& folder)
{
    return NameListingFileDialog::getExistingDirectory(parent, caption, folder);
}

QStringList PlatformDialogs::chooseFiles(QWidget* parent, const QString& caption, const QString& folder)
{
    return NameListingFileDialog::getOpenFileNames(parent, caption, folder);
}

DBDetails PlatformDialogs::promptForDetails(const DBDetails& initial)
{
    return DatabaseConnectDialog::promptForDBDetails(initial);
}
