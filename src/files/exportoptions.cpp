#include "files/exportoptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/prompter.h"
#include "database/database.h"
#include "files/contentsmodel.h"
#include "files/filenaming.h"

namespace {
ExportOptions* current = nullptr;
}

void ExportOptions::install(ExportOptions* options)
{
    current = options;
}

ExportOptions* ExportOptions::installed()
{
    return current;
}

bool ExportOptions::askFileOptions(QWidget* parent, FileExportRequest* request)
{
    return current && current->fileOptions(parent, request);
}

bool ExportOptions::askTagOptions(QWidget* parent, FileExportRequest* request)
{
    return current && current->tagOptions(parent, request);
}

QString ExportOptions::targetFor(FileExportRequest::ExportType type, const QString& typed)
{
    if (typed.isEmpty())
        return QString();
    const QString extension = FileExportRequest::extension(type);
    QString path = typed;
    const QString databaseEnding = FileExportRequest::extension(FileExportRequest::FullDatabase);
    // An ending typed in capitals is the ending, as the user wrote it.
    const auto endsWith = [&](const QString& ending) { return path.endsWith(ending, Qt::CaseInsensitive); };
    // A name typed with dots at its end ("trail.") is the name before the ending: the dot is
    // the ending's own, not a second one. A name of dots alone is left as it was typed.
    const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    int end = path.size();
    while (end > nameStart && path.at(end - 1) == QLatin1Char('.'))
        --end;
    if (end > nameStart)
        path.truncate(end);
    if (type == FileExportRequest::ShellDatabase && endsWith(databaseEnding))
        path.chop(databaseEnding.size());
    if (!endsWith(extension))
        path += extension;
    return path;
}

QString ExportOptions::askTarget(FileExportRequest::ExportType type, QWidget* view, bool* replacing, Database* database)
{
    *replacing = false;
    // The dialog asks nothing about the name as typed: the ending may still change it, and
    // the question belongs to the file that is written.
    const QString path = targetFor(type, getExportTarget(QLatin1Char('*') + FileExportRequest::extension(type)));
    if (path.isEmpty())
        return QString();
    if (refusedAsOpenDatabase(view, path, database) || refusedAsKept(view, path, database))
        return QString();
    if (!mayReplace(view, path, replacing))
        return QString();
    return path;
}

bool ExportOptions::refusedAsKept(QWidget* view, const QString& target, Database* database)
{
    const QString why = FileNaming::whyKept(target, database);
    if (why.isEmpty())
        return false;
    Prompter::instance()->warning(
        QCoreApplication::translate("ExportOptions", "Exporting"),
        QCoreApplication::translate("ExportOptions", "The export cannot replace %1: %2.")
            .arg(QDir::toNativeSeparators(target), why),
        view);
    return true;
}

bool ExportOptions::mayReplace(QWidget* view, const QString& target, bool* replacing)
{
    *replacing = false;
    const QFileInfo info(target);
    // A dangling symbolic link is a name that is taken too.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (info.isDir()) {
        // A folder is never replaced by a file.
        Prompter::instance()->warning(QCoreApplication::translate("ExportOptions", "Exporting"),
                                      QCoreApplication::translate("ExportOptions",
                                                                  "\"%1\" in %2 is a folder. Choose another name.")
                                          .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath())),
                                      view);
        return false;
    }
    const QMessageBox::StandardButton answer = Prompter::instance()->message(
        QMessageBox::Question, QCoreApplication::translate("ExportOptions", "Export Target"),
        QCoreApplication::translate("ExportOptions", "A file named \"%1\" already exists in %2.\nDo you want to replace it?")
            .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath())),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No, view);
    *replacing = answer == QMessageBox::Yes;
    return *replacing;
}

bool ExportOptions::refusedAsOpenDatabase(QWidget* view, const QString& target, Database* database)
{
    if (!isFileOfDatabase(target, database))
        return false;
    Prompter::instance()->warning(QCoreApplication::translate("ExportOptions", "Exporting"),
                                  QCoreApplication::translate("ExportOptions", "Cannot export to currently open database!"),
                                  view);
    return true;
}
