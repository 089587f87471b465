/*
 * Defines the single logging category that the header only declares.
 */
#include "adding/addinglog.h"

Q_LOGGING_CATEGORY(lcAdding, "tovik.adding")
