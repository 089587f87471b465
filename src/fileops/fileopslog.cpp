/*
 * Defines the logging category behind the subsystem's debug and warning lines.
 */
#include "fileops/fileopslog.h"

Q_LOGGING_CATEGORY(lcFileops, "tovik.fileops")
