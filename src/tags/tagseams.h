#pragma once

#include <QHash>
#include <QString>
#include <functional>

#include "database/types.h"

class QAbstractItemView;
class QObject;
class QWidget;
class Database;

// The calls that the tag side makes into the browsing trees and the adding worker. The main
// window (or a test) fills them in; an empty hook does nothing.
struct TagHooks {
    // ---- browsing trees (what the browsing side does not offer yet)
    // Takes the folder links off the tag's browsing nodes.
    std::function<void(id)> removeAutoLinksOfTag;

    // ---- adding
    // The file-adding worker's "addFiles" slot is invoked by name on the worker object that
    // the tag view is given; nothing else is needed here.
};

// The one set of hooks of the process.
TagHooks& tagHooks();
