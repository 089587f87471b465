/*
 * Defines the category object that the qCDebug(lcTags) lines write to.
 */
#include "tags/tagslog.h"

Q_LOGGING_CATEGORY(lcTags, "tovik.tags")
