/*
 * Holds the process-wide hooks, created empty on the first call.
 */
#include "browsing/browsingseams.h"

BrowsingHooks& browsingHooks()
{
    static BrowsingHooks hooks;
    return hooks;
}
