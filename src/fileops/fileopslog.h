#pragma once

#include <QLoggingCategory>

// Log lines of the fileops subsystem, category "tovik.fileops": turned on and off with
// QT_LOGGING_RULES, e.g. QT_LOGGING_RULES="tovik.*=false;tovik.fileops=true".
Q_DECLARE_LOGGING_CATEGORY(lcFileops)
