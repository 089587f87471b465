#include "browsing/browsingmetatypes.h"

#include <QMetaType>

#include "browsing/manualnodessorter.h"
#include "app/settingskeys.h"
#include "browsing/tbnode.h"
#include "database/types.h"

void registerBrowsingMetaTypes()
{
    qRegisterMetaType<id>("id");
    qRegisterMetaType<idList>("idList");
    qRegisterMetaType<listPair>("listPair");
    qRegisterMetaType<TBnode*>("TBnode*");
    qRegisterMetaType<SettingsKeys::NodeSortingType>("SettingsKeys::NodeSortingType");
    qRegisterMetaType<ManualNodesSorter>("ManualNodesSorter");
    qRegisterMetaTypeStreamOperators<ManualNodesSorter>("ManualNodesSorter");
}
