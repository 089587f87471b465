#include "tags/tagseams.h"

bool editModeActivated = false;
QAbstractItemView* lastFocusedItemView = nullptr;

TagHooks& tagHooks()
{
    static TagHooks hooks;
    return hooks;
}
