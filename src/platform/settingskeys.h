#pragma once

#include <QMetaType>
#include <QString>

namespace SettingsKeys {

// How the children of a browsing node are ordered.
enum NodeSortingType { Manual = 1, Alphabetical = 2 };

// Settings key of the browsing-tree sort type.
inline const QString nodeSortingTypeKey = QStringLiteral("PreferencesDialog/nodeSortingType");
// Settings group of the manual browsing-tree orders; followed by "/" and a per-database key.
inline const QString browsingTreeOrderKey = QStringLiteral("BrowsingTreeOrder");

} // namespace SettingsKeys

Q_DECLARE_METATYPE(SettingsKeys::NodeSortingType)
