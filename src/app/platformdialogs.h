#pragma once

#include "app/windowdialogs.h"

// The platform's own dialogs, and the connection form of a server database.
class PlatformDialogs : public WindowDialogs
{
public:
    QString chooseFile(QWidget* parent, const QString& caption, const QString& folder, const QString& filter,
                       bool forSaving) override;
    QString chooseFolder(QWidget* parent, const QString& caption, const QString& folder) override;
    QStringList chooseFiles(QWidget* parent, const QString& caption, const QString& folder) override;
    DBDetails promptForDetails(const DBDetails& initial) override;
};
