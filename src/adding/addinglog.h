#pragma once

#include <QLoggingCategory>

// Log lines of the adding subsystem, category "tovik.adding": turned on and off with
// QT_LOGGING_RULES, e.g. QT_LOGGING_RULES="tovik.*=false;tovik.adding=true".
Q_DECLARE_LOGGING_CATEGORY(lcAdding)
