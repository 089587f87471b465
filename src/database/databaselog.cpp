/*
 * Defines the logging category that the database sources write to.
 */
#include "database/databaselog.h"

Q_LOGGING_CATEGORY(lcDatabase, "tovik.database")
