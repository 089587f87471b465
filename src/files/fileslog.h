#pragma once

#include <QLoggingCategory>

// Log lines of the files subsystem, category "tovik.files": turned on and off with
// QT_LOGGING_RULES, e.g. QT_LOGGING_RULES="tovik.*=false;tovik.files=true".
Q_DECLARE_LOGGING_CATEGORY(lcFiles)
