#pragma once

#include <QString>

#include "database/database.h"
#include "files/fileexportrequest.h"

class QWidget;

// What the export commands of the views share: the options dialogs "Export Options" and
// "Export Tags" (built by the export side, which the main window installs here), the target
// dialog and the refusal of the open database.
class ExportOptions
{
public:
    virtual ~ExportOptions() = default;
    // Complete the request's options; false when the user cancelled.
    virtual bool fileOptions(QWidget* parent, FileExportRequest* request) = 0;
    virtual bool tagOptions(QWidget* parent, FileExportRequest* request) = 0;

    // The options dialogs in use (none: every export is cancelled at its options dialog).
    static void install(ExportOptions* options);
    static ExportOptions* installed();
    static bool askFileOptions(QWidget* parent, FileExportRequest* request);
    static bool askTagOptions(QWidget* parent, FileExportRequest* request);

    // The save dialog "Export Target" with the kind's filter; the kind's ending is appended
    // unless the chosen name has it (letter case counts). Empty when cancelled.
    static QString askTarget(FileExportRequest::ExportType type);
    // True, after the warning "Cannot export to currently open database!" over the view, when
    // the target is the open database or a file that it uses.
    static bool refusedAsOpenDatabase(QWidget* view, const QString& target, Database* database = sharedDatabase);
};
