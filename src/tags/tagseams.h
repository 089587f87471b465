#pragma once

#include <QHash>
#include <QString>
#include <functional>

#include "browsing/browsingseams.h"
#include "database/types.h"

class QAbstractItemView;
class QObject;
class QWidget;
class Database;

// An export request as the tag side fills it in: the one request type of the views.
using TagExportRequest = ExportRequest;

// The calls that the tag side makes into the browsing trees, the file views, the adding
// worker and the export thread. The main window (or a test) fills them in; an empty hook
// does nothing (and a hook with a result answers as noted).
struct TagHooks {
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
