#include "app/platformdialogs.h"

#include "app/databaseconnectdialog.h"
#include "platform/namelistingfiledialog.h"

QString PlatformDialogs::chooseFile(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter, bool forSaving)
{
    // The dialog asks nothing about a file that is there: the caller says what it does with
    // the name (a new database is never made over a file, and says so).
    return forSaving ? NameListingFileDialog::getSaveFileName(parent, caption, folder, filter,
                                                              QFileDialog::DontConfirmOverwrite)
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
