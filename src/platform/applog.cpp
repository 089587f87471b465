/*
 * Defines the category object that qCDebug(lcApp) lines check before printing.
 */
#include "platform/applog.h"

Q_LOGGING_CATEGORY(lcApp, "tovik.app")
