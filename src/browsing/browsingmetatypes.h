#pragma once

// Registers the types that browsing-tree signals and queued calls carry: "id", "idList",
// "listPair", "TBnode*", "SettingsKeys::NodeSortingType", "ManualNodesSorter" (with its
// stream operators), "AddTarget" and the expansion state "QHash<QString, bool>" (with its
// stream operators). Start-up calls it once; calling it again does no harm.
void registerBrowsingMetaTypes();
