#pragma once

#include <QLoggingCategory>

// Log lines of the tags subsystem, category "tovik.tags": turned on and off with
// QT_LOGGING_RULES, e.g. QT_LOGGING_RULES="tovik.*=false;tovik.tags=true".
Q_DECLARE_LOGGING_CATEGORY(lcTags)
