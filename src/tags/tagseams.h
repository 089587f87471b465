#pragma once

#include <QHash>
#include <QString>
#include <functional>

#include "database/types.h"

class QAbstractItemView;
class QObject;
class QWidget;
class Database;

// An export request as the tag side fills it in; the export thread turns it into its own
// request type.
struct TagExportRequest {
    enum ExportType { FullDatabase = 0, ShellDatabase = 1, CsvFile = 2 };
    QString targetPath;
    qint64 nodeId = -1;
    idList fileIds;
    idList tagIds;
    bool allTagsOfFiles = false;
    bool fileDescriptions = false;
    bool tagRelationships = false;
    bool tagGroups = false;
    bool tagBrowsingNodes = false;
    ExportType type = FullDatabase;
};

// The calls that the tag side makes into the browsing trees, the file views, the adding
// worker and the export thread. The main window (or a test) fills them in; an empty hook
// does nothing (and a hook with a result answers as noted).
struct TagHooks {
    // ---- browsing trees and tag relationships (what the browsing side does not offer yet)
    // A tag got a new name: nodes named after it show the new name.
    std::function<void(id)> tagRenamed;
    // Takes the folder links off the tag's browsing nodes.
    std::function<void(id)> removeAutoLinksOfTag;
    // Tags in use were deleted: the relationship tree reloads.
    std::function<void()> tagsInUseDeleted;

    // ---- file views
    // Every contents model re-evaluates whether it shows these files.
    std::function<void(const idList&)> refreshVisibility;

    // ---- adding
    // The file-adding worker's "addFiles" slot is invoked by name on the worker object that
    // the tag view is given; nothing else is needed here.

    // ---- export
    // A save-file dialog for the export target; empty when cancelled.
    std::function<QString(const QString& filter)> getExportTarget;
    // The options dialogs; false when cancelled (empty hooks answer false).
    std::function<bool(QWidget* parent, TagExportRequest* request)> tagExportOptions;
    std::function<bool(QWidget* parent, TagExportRequest* request)> fileExportOptions;
    // Hands a request to the background operation thread; false when it was not taken.
    std::function<bool(const TagExportRequest&)> startExport;
};

// The one set of hooks of the process.
TagHooks& tagHooks();
