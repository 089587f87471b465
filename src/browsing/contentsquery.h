#pragma once

#include <QString>

#include "database/types.h"

// The one builder of contents queries: every view of files defined by tags goes through it.
// The text selects "*" of files AS t0 (in one or several selects joined by INTERSECT, UNION
// and EXCEPT), holds no other "*", and ends with ";".

// The condition that follows a file_tag alias's tag_id column; with tag relationships the
// tag stands for itself and every tag below it in the tag-relationship tree.
QString tagCondition(id tag, bool tagRelationships);
QString buildContentsQuery(const listPair& requirements, bool tagRelationships, const idList& anyOf = idList());
// Rich text for the title bar; tag names are escaped.
QString describeTagRequirements(const listPair& requirements, const idList& anyOf = idList());
