#pragma once

#include <QMetaType>
#include <QString>

#include "database/types.h"

class Database;

// An export as a view fills it in (the file views, the tag view, the browsing tree); the
// export side turns it into its own request and runs it on the background operation thread.
struct FileExportRequest {
    enum ExportType { FullDatabase = 0, ShellDatabase = 1, CsvFile = 2 };
    QString targetPath;
    qint64 nodeId = -1; // -1: no node; 0: the whole browsing tree
    idList fileIds;
    idList tagIds;
    bool descriptions = false;
    bool fileTags = false;
    bool tagRelationships = false;
    bool tagGroups = false;
    bool tagBrowsingNodes = false;
    ExportType type = FullDatabase;
    // The user agreed to replace the file that was at the target when it was chosen; without
    // that, the export never replaces a file there.
    bool replaceExisting = false;

    // The file-name ending of a kind: ".tov", ".tsh" or ".csv".
    static QString extension(ExportType type);
};

Q_DECLARE_METATYPE(FileExportRequest)

// True when target names a database file that this program has open (any connection of
// ours), or the file of the open local database or a file that it uses (its write-ahead
// log, shared memory or journal), compared as files and as canonical paths.
bool isFileOfDatabase(const QString& target, Database* database);
