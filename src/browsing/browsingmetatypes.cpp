/*
 * Makes the browsing types known to Qt's meta-type system under the names that signal signatures
 * use, since a queued call can only copy arguments of registered types.
 */
#include "browsing/browsingmetatypes.h"

#include <QMetaType>

#include "browsing/addtarget.h"
#include "browsing/manualnodessorter.h"
#include "platform/settingskeys.h"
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
    qRegisterMetaType<AddTarget>("AddTarget");
    // The saved expansion state of the relationship tree.
    qRegisterMetaType<stringBoolMap>("QHash<QString, bool>");
    // The stream operators let a QVariant holding this type be written and read back, as QSettings
    // does.
    qRegisterMetaTypeStreamOperators<stringBoolMap>("QHash<QString, bool>");
}
