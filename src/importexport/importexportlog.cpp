/*
 * Defines the logging category that the exporters write to.
 */
#include "importexport/importexportlog.h"

Q_LOGGING_CATEGORY(lcImportexport, "tovik.importexport")
