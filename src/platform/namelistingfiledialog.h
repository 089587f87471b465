#pragma once

#include <QFileDialog>

#include "platform/filenameiconprovider.h"

// The program's file dialog: Qt's own dialog (never the desktop's, which may read the files
// it lists to learn their types), listing files with icons and types taken from their names
// only, so that showing a folder never opens a file in it. The static functions stand in for
// QFileDialog's of the same names, with the same captions, filters, options and results.
class NameListingFileDialog : public QFileDialog
{
    Q_OBJECT
public:
    // start is a folder, or a file whose folder is shown with the file selected; empty
    // starts where Qt's dialog starts.
    NameListingFileDialog(QWidget* parent, const QString& caption, const QString& start, FileMode mode,
                          AcceptMode accept = AcceptOpen, const QString& filter = QString(),
                          Options options = Options());

    static QString getOpenFileName(QWidget* parent, const QString& caption, const QString& start,
                                   const QString& filter = QString(), Options options = Options());
    static QStringList getOpenFileNames(QWidget* parent, const QString& caption, const QString& start,
                                        const QString& filter = QString(), Options options = Options());
    static QString getSaveFileName(QWidget* parent, const QString& caption, const QString& start,
                                   const QString& filter = QString(), Options options = Options());
    static QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& start,
                                        Options options = ShowDirsOnly);

private:
    // Declared in the dialog so that it lives as long as the dialog's file system model.
    FileNameIconProvider icons;
};
