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

    // The save dialog "Export Target" with the kind's filter, then the file that the export
    // will really write: the typed name with the kind's ending (see targetFor). The questions
    // are asked about that file, never about the name as typed: a file that the open
    // database uses is refused with "Cannot export to currently open database!", a file that
    // must stay for another reason (one the database links) with that reason, and a file that
    // is there is replaced only when the user agrees (then *replacing is set). Empty when
    // cancelled or refused.
    static QString askTarget(FileExportRequest::ExportType type, QWidget* view, bool* replacing,
                             Database* database = sharedDatabase);
    // The file that a typed name stands for, by one rule wherever the export starts: the
    // kind's ending is appended unless the name ends with it, in whatever letter case it was
    // typed (which is kept); for a shell, a typed database ending (".tov", in any case) gives
    // way to the shell's; dots typed at the end of the name stand for the ending's own dot
    // ("trail." becomes "trail.csv").
    static QString targetFor(FileExportRequest::ExportType type, const QString& typed);
    // True, after the warning "Cannot export to currently open database!" over the view, when
    // the target is the open database or a file that it uses.
    static bool refusedAsOpenDatabase(QWidget* view, const QString& target, Database* database = sharedDatabase);
    // True, after a warning over the view, when nothing of ours may replace the target: the
    // open database's files and the files that the database links (FileNaming::whyKept).
    static bool refusedAsKept(QWidget* view, const QString& target, Database* database = sharedDatabase);
    // Whether the export may write target: true when nothing is there, or when the user
    // agreed to replace the file that is there (then *replacing is set); never over a folder.
    static bool mayReplace(QWidget* view, const QString& target, bool* replacing);
};
