#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QSet>
#include <QString>
#include <QtGlobal>

// Identifier of a file, tag, node or browsing tree.
typedef quint64 id;
typedef QList<id> idList;
// (tags required, tags excluded)
typedef QPair<idList, idList> listPair;
// (first row, last row) of a contents model
typedef QPair<int, int> indexRange;
// Saved expansion state of the relationship tree.
typedef QHash<QString, bool> stringBoolMap;

// The id written when no node is meant (all bits set).
constexpr id noId = ~id(0);

// The largest block of a file's contents in the table storage; longer contents are a chain
// of blocks linked through storage_info.continue_id.
constexpr qint64 maxBlockSize = 10000000;
