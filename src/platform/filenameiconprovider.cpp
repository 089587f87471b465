/*
 * Picks icons and type names for listed files from their names and stat data. icon() looks for a
 * fitting icon in the current theme and falls back on the base class's standard ones, while type()
 * builds a translated description. For regular files both rely on typeByName().
 */
#include "platform/filenameiconprovider.h"

#include <QCoreApplication>
#include <QDir>
#include <QIcon>
#include <QMimeDatabase>

namespace {

// Looking at the name and stat() only: the file itself is never opened.
QMimeType typeByName(const QFileInfo& info)
{
    // MatchExtension matters here: the default mode may read the content when the name does not
    // settle the type.
    return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

QIcon themeIcon(const QStringList& names, const QIcon& fallback)
{
    for (const QString& name : names)
        if (!name.isEmpty() && QIcon::hasThemeIcon(name))
            return QIcon::fromTheme(name);
    return fallback;
}

} // namespace

FileNameIconProvider::FileNameIconProvider()
{
    // Custom folder icons are read from a file inside the folder.
    setOptions(DontUseCustomDirectoryIcons);
}

QIcon FileNameIconProvider::icon(const QFileInfo& info) const
{
    if (info.isRoot())
        return icon(Drive);
    if (info.isDir()) {
        // A symbolic link to the home folder gets the plain folder icon.
        if (!info.isSymLink() && info.absoluteFilePath() == QDir::homePath())
            return themeIcon({QStringLiteral("user-home")}, icon(Folder));
        return themeIcon({QStringLiteral("folder")}, icon(Folder));
    }
    if (!info.isFile())
        return QIcon();
    const QMimeType mime = typeByName(info);
    // The specific name goes first: for notes.txt, text-plain is tried before text-x-generic.
    return themeIcon({mime.iconName(), mime.genericIconName()}, icon(File));
}

QString FileNameIconProvider::type(const QFileInfo& info) const
{
    if (info.isRoot())
        return QCoreApplication::translate("QFileDialog", "Drive");
    if (info.isFile()) {
        const QMimeType mime = typeByName(info);
        // The default type means that no name pattern matched: an unknown suffix abc then gives
        // "abc File", and no suffix at all gives "File".
        if (!mime.isDefault())
            return mime.comment().isEmpty() ? mime.name() : mime.comment();
        if (!info.suffix().isEmpty())
            //: %1 is a file name suffix, for example txt
            return QCoreApplication::translate("QFileDialog", "%1 File").arg(info.suffix());
        return QCoreApplication::translate("QFileDialog", "File");
    }
    if (info.isDir())
        return QCoreApplication::translate("QFileDialog", "Folder", "All other platforms");
    // isFile() and isDir() follow links, so a link gets this far when its target is missing, for
    // example.
    if (info.isSymLink())
        return QCoreApplication::translate("QFileDialog", "Shortcut", "All other platforms");
    return QCoreApplication::translate("QFileDialog", "Unknown");
}
