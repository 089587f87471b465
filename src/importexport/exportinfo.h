#pragma once

#include <QString>

#include "database/types.h"

struct FileExportRequest;

// One export request: where to write, what kind of file, which files, tags and browsing node,
// and which kinds of metadata to carry along. A plain record; the exporters append to tagIds
// while they run.
struct ExportInfo {
    enum ExportType { FullDatabase = 0, ShellDatabase = 1, CsvFile = 2 };

    QString path;
    // The browsing-tree node to export with its ancestors and subtree: -1 none, 0 the whole tree.
    qint64 nodeId = -1;
    idList fileIds;
    idList tagIds;
    bool descriptions = false;
    bool addFileTags = false;
    bool tagRelationships = false;
    bool tagGroups = false;
    ExportType type = FullDatabase;
    bool tagBrowsingNodes = false;
    // The user agreed to replace the file at path; without that, a file found there when the
    // export is done stays, and the export fails.
    bool replaceExisting = false;

    // The request that a view completed.
    static ExportInfo fromRequest(const FileExportRequest& request);
    // Writes the options into a view's request.
    void copyOptionsTo(FileExportRequest* request) const;
};
