#pragma once

#include <QMetaType>
#include <QString>

#include "database/types.h"

// An export of files as the file views fill it in; the background operation thread runs it.
struct FileExportRequest {
    enum ExportType { FullDatabase = 0, ShellDatabase = 1, CsvFile = 2 };
    QString targetPath;
    id nodeId = noId; // no node
    idList fileIds;
    idList tagIds;
    bool descriptions = false;
    bool fileTags = false;
    bool tagRelationships = false;
    bool tagGroups = false;
    bool tagBrowsingNodes = false;
    ExportType type = FullDatabase;
};

Q_DECLARE_METATYPE(FileExportRequest)
