/*
 * Defines the logging category that the browsing code's debug lines use.
 */
#include "browsing/browsinglog.h"

Q_LOGGING_CATEGORY(lcBrowsing, "tovik.browsing")
