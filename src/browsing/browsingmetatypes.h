#pragma once

// Registers the types that browsing-tree signals and queued calls carry: "id", "idList",
// "listPair", "TBnode*", "SettingsKeys::NodeSortingType" and "ManualNodesSorter" (with its
// stream operators). Start-up calls it once; calling it again does no harm.
void registerBrowsingMetaTypes();
