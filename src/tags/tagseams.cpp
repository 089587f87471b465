/*
 * Creates the hooks on first use and hands every caller the same object.
 */
#include "tags/tagseams.h"

TagHooks& tagHooks()
{
    static TagHooks hooks;
    return hooks;
}
