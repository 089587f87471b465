#pragma once

#include <QFileIconProvider>

// Icons and type names of listed files, taken from their names alone. Qt's own provider asks
// the desktop's theme, and some themes (GNOME's) learn a file's type by opening it and
// reading its first bytes; closing that descriptor drops every lock that this process holds
// on the file, SQLite's locks on an open database and its "-shm" included. Every file
// system model and file dialog of the program lists files through this provider, so that
// listing a folder never opens a file in it.
class FileNameIconProvider : public QFileIconProvider
{
public:
    FileNameIconProvider();

    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;
};
