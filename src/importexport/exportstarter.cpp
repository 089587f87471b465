/*
 * Passes a view's export request to the options dialogs and then to the background thread. The
 * dialogs work on an ExportInfo made from the request, which is written back on acceptance, so a
 * cancelled dialog leaves the request unchanged.
 */
#include "importexport/exportstarter.h"
#include "importexport/importexportlog.h"

#include "fileops/miscoperationthread.h"
#include "importexport/exportinfo.h"
#include "importexport/exportoperation.h"
#include "importexport/fileexportdialog.h"
#include "importexport/tagexportdialog.h"

ExportStarter::ExportStarter(MiscOperationThread* thread, QObject* parent) : QObject(parent), thread(thread)
{
    // A queued signal can carry the request only once its type is registered.
    qRegisterMetaType<FileExportRequest>("FileExportRequest");
}

bool ExportStarter::fileOptions(QWidget* parent, FileExportRequest* request)
{
    ExportInfo info = ExportInfo::fromRequest(*request);
    if (!FileExportDialog::getOptions(parent, &info))
        return false;
    info.copyOptionsTo(request);
    return true;
}

bool ExportStarter::tagOptions(QWidget* parent, FileExportRequest* request)
{
    ExportInfo info = ExportInfo::fromRequest(*request);
    if (!TagExportDialog::getOptions(parent, &info))
        return false;
    info.copyOptionsTo(request);
    return true;
}

void ExportStarter::startExport(const FileExportRequest& request)
{
    qCDebug(lcImportexport) << "Starting the export to" << request.targetPath << "of files" << request.fileIds;
    if (!thread)
        return;
    // A request made while the thread is busy is dropped, not queued, and the caller gets no
    // result.
    if (thread->busy()) {
        qCDebug(lcImportexport) << "Another operation is running: the export is not started.";
        return;
    }
    thread->startExport(new ExportOperation(ExportInfo::fromRequest(request)));
}
