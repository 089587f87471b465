#pragma once

#include <QLoggingCategory>

// Log lines of the database subsystem, category "tovik.database": turned on and off with
// QT_LOGGING_RULES, e.g. QT_LOGGING_RULES="tovik.*=false;tovik.database=true".
Q_DECLARE_LOGGING_CATEGORY(lcDatabase)
