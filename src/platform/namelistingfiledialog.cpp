#include "platform/namelistingfiledialog.h"

#include <QFileInfo>

NameListingFileDialog::NameListingFileDialog(QWidget* parent, const QString& caption, const QString& start,
                                             FileMode mode, AcceptMode accept, const QString& filter,
                                             Options options)
    // No start folder yet: Qt would select a start file at once, and so ask for its icon
    // before this dialog's provider is in place. A subclass of QFileDialog never gets the
    // desktop's dialog, and the option makes Qt's widgets (and its model) at once.
    : QFileDialog(parent, caption)
{
    setOptions(options | DontUseNativeDialog);
    setIconProvider(&icons);
    setFileMode(mode);
    setAcceptMode(accept);
    if (!filter.isEmpty())
        setNameFilter(filter);
    if (start.isEmpty())
        return;
    // As Qt's own dialog reads its start: a folder, or a file in a folder.
    const QFileInfo info(start);
    if (info.isDir()) {
        setDirectory(start);
        return;
    }
    if (QFileInfo(info.path()).isDir())
        setDirectory(info.path());
    selectFile(info.fileName());
}

QString NameListingFileDialog::getOpenFileName(QWidget* parent, const QString& caption, const QString& start,
                                               const QString& filter, Options options)
{
    NameListingFileDialog dialog(parent, caption, start, ExistingFile, AcceptOpen, filter, options);
    return dialog.exec() == Accepted ? dialog.selectedFiles().value(0) : QString();
}

QStringList NameListingFileDialog::getOpenFileNames(QWidget* parent, const QString& caption, const QString& start,
                                                    const QString& filter, Options options)
{
    NameListingFileDialog dialog(parent, caption, start, ExistingFiles, AcceptOpen, filter, options);
    return dialog.exec() == Accepted ? dialog.selectedFiles() : QStringList();
}

QString NameListingFileDialog::getSaveFileName(QWidget* parent, const QString& caption, const QString& start,
                                               const QString& filter, Options options)
{
    NameListingFileDialog dialog(parent, caption, start, AnyFile, AcceptSave, filter, options);
    return dialog.exec() == Accepted ? dialog.selectedFiles().value(0) : QString();
}

QString NameListingFileDialog::getExistingDirectory(QWidget* parent, const QString& caption, const QString& start,
                                                    Options options)
{
    NameListingFileDialog dialog(parent, caption, start, Directory, AcceptOpen, QString(), options);
    return dialog.exec() == Accepted ? dialog.selectedFiles().value(0) : QString();
}
