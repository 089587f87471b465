#pragma once

#include <QMetaType>

namespace SettingsKeys {
// How the children of a browsing-tree node are ordered ("PreferencesDialog/nodeSortingType").
enum NodeSortingType { Manual = 1, Alphabetical = 2 };
}

Q_DECLARE_METATYPE(SettingsKeys::NodeSortingType)
