#pragma once

#include <QString>
#include <QStringList>

#include "database/dbdetails.h"

class QWidget;

// The file, folder and connection dialogs that the window and its database flows ask
// through. The program hands in PlatformDialogs; tests hand in their own answers.
class WindowDialogs
{
public:
    virtual ~WindowDialogs() = default;

    // Asks for a database file; forSaving picks a save dialog. Empty means cancelled.
    virtual QString chooseFile(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter, bool forSaving) = 0;
    // Asks for the folder files are extracted into; empty means cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& caption, const QString& folder) = 0;
    // Asks for files to add; empty means cancelled.
    virtual QStringList chooseFiles(QWidget* parent, const QString& caption, const QString& folder) = 0;
    // Asks for server connection details, pre-filled; null details mean cancelled.
    virtual DBDetails promptForDetails(const DBDetails& initial) = 0;
};
