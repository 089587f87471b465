#pragma once

#include <QByteArray>

#include "database/types.h"

// Readers of the drag formats that the trees take. Both stop at the end of the data and
// keep only whole ids.

// "tovik/tagIDs": a signed 32-bit count, then at most that many 64-bit ids.
idList readTagIdList(const QByteArray& data);
// "tovik/fileID-list": 64-bit ids one after the other until the data end.
idList readIdList(const QByteArray& data);
// A "tovik/tagIDs" payload of the ids.
QByteArray writeTagIdList(const idList& ids);
