#include "files/exportoptions.h"

#include <QCoreApplication>

#include "platform/prompter.h"
#include "database/database.h"
#include "files/contentsmodel.h"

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

QString ExportOptions::askTarget(FileExportRequest::ExportType type)
{
    const QString extension = FileExportRequest::extension(type);
    QString path = getExportTarget(QLatin1Char('*') + extension);
    if (!path.isEmpty() && !path.endsWith(extension))
        path += extension;
    return path;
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
