/*
 * Copies an export request field by field between the views' form and the exporters' form; only
 * the five metadata options travel back.
 */
#include "importexport/exportinfo.h"

#include "files/fileexportrequest.h"

ExportInfo ExportInfo::fromRequest(const FileExportRequest& request)
{
    ExportInfo info;
    info.path = request.targetPath;
    info.nodeId = request.nodeId;
    info.fileIds = request.fileIds;
    info.tagIds = request.tagIds;
    info.descriptions = request.descriptions;
    info.addFileTags = request.fileTags;
    info.tagRelationships = request.tagRelationships;
    info.tagGroups = request.tagGroups;
    // A plain cast: the numbers in request must match ExportType, where 2 is CsvFile.
    info.type = ExportType(request.type);
    info.tagBrowsingNodes = request.tagBrowsingNodes;
    info.replaceExisting = request.replaceExisting;
    return info;
}

// The target, ids, type and replaceExisting of request stay untouched.
void ExportInfo::copyOptionsTo(FileExportRequest* request) const
{
    request->descriptions = descriptions;
    request->fileTags = addFileTags;
    request->tagRelationships = tagRelationships;
    request->tagGroups = tagGroups;
    request->tagBrowsingNodes = tagBrowsingNodes;
}
