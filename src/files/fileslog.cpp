/*
 * Defines the logging category that the files code writes to.
 */
#include "files/fileslog.h"

Q_LOGGING_CATEGORY(lcFiles, "tovik.files")
