#pragma once

#include <QString>

#include "database/types.h"

// A relationship path is the decimal tag ids from a tree's top-level tag down to one node's
// tag, joined by "." (for example 12.7.30). The importer and the exporter use these too.

// Every id in decimal, joined by "."; an empty list gives empty text.
QString idsToRelationshipPath(const idList& ids);
// The path split at "."; empty parts are skipped and a part that is not a number gives 0.
idList relationshipPathToIds(const QString& path);
// The path of the node's parent: the text before the last "."; empty for a top-level path.
QString parentRelationshipPath(const QString& path);
// The tag of the path's last component (0 when it is not a number).
id lastRelationshipId(const QString& path);
