#pragma once

#include <QString>

#include "database/types.h"

class Database;
class File;
class QFileInfo;
class TBnode;

// What an add operation needs of the browsing-tree node it adds to (AddTarget) is the
// browsing side's.
#include "browsing/addtarget.h"

// The few services of the files and browsing-tree subsystems that adding relies on, in one
// place, so that the adding code names each of them once.
namespace AddingServices {
AddTarget targetOf(TBnode* node);
// Links a new node under its parent in the browsing tree.
void linkNode(id parent, id child, Database* database);
// The record of a newly added file, handed to the views at the end of the operation.
File* makeFileRecord(const QFileInfo& info, id fileId, id loadId, qint64 additionTime, const QString& idCode,
                     bool hasThumbnail, const QString& absolutePath, const QString& relativePath);
} // namespace AddingServices
