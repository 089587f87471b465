#pragma once

#include <QString>
#include <functional>

#include "database/types.h"

class Database;
class QModelIndex;
class QStringList;
class QWidget;
struct AddTarget;

// An export request as the views fill it in; the export thread turns it into its own
// request type.
struct ExportRequest {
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

    // The extension of the kind: ".tov", ".tsh" or ".csv".
    static QString extension(ExportType type);
};

// True when target names the file of the open local database or a file that it uses (its
// write-ahead log, shared memory or journal), compared as canonical paths.
bool isFileOfDatabase(const QString& target, Database* database);

// The calls that the browsing tree makes into the export subsystem and the main window.
// The main window (or a test) fills them in; an empty hook does nothing, and a hook with a
// result answers empty or false.
struct BrowsingHooks {
    // A save-file dialog for the export target; empty when cancelled.
    std::function<QString(const QString& filter)> getExportTarget;
    // The options dialog of database and shell exports; false when cancelled.
    std::function<bool(QWidget* parent, ExportRequest* request)> fileExportOptions;
    // Hands a request to the background operation thread; false when it was not taken.
    std::function<bool(const ExportRequest&)> startExport;

    // ---- the file-adding worker, for the files found in linked folders
    // The worker's state: 1 ready, 2 busy, 3 waiting for the user's choice among duplicates.
    // Empty: ready.
    std::function<int()> adderState;
    // Queues the adding of the files (absolute paths) to the node of the target; background
    // runs it without progress and messages. The target says whether the files are linked.
    std::function<void(const QStringList& paths, const QModelIndex& index, const AddTarget& target,
                       bool background)>
        addLinkedFiles;

    // ---- folder links
    // The folder dialog of "Auto Link To Folder"; empty when cancelled. Empty hook: the
    // platform's folder dialog.
    std::function<QString(QWidget* parent, const QString& title, const QString& startFolder)> chooseFolder;
    // Shows the paths of a link. Empty hook: a modal dialog.
    std::function<void(const QString& absolutePath, const QString& relativePath)> showLinkPaths;
};

// The one set of hooks of the process.
BrowsingHooks& browsingHooks();
