#pragma once

#include <QString>
#include <functional>

#include "database/types.h"

// The one builder of contents queries: every view of files defined by tags goes through it.
// The text selects "*" of files AS t0 (in one or several selects joined by INTERSECT, UNION
// and EXCEPT), holds no other "*", and ends with ";".

// The tag itself and every tag below it in the tag-relationship tree.
typedef std::function<idList(id)> TagDescendantsFunction;

// Installs the function that widens a tag to its descendants (the tag-relationship tree's);
// an empty function leaves every tag standing for itself alone.
void setTagAndDescendantsFunction(const TagDescendantsFunction& function);
// The tag and its descendants as the installed function gives them; always holds tag.
idList tagAndDescendants(id tag);

// The condition that follows a file_tag alias's tag_id column.
QString tagCondition(id tag, bool tagRelationships);
QString buildContentsQuery(const listPair& requirements, bool tagRelationships, const idList& anyOf = idList());
// Rich text for the title bar; tag names are escaped.
QString describeTagRequirements(const listPair& requirements, const idList& anyOf = idList());
