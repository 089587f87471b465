#pragma once

#include <QLoggingCategory>

// Log lines of the app subsystem, category "tovik.app": turned on and off with
// QT_LOGGING_RULES, e.g. QT_LOGGING_RULES="tovik.*=false;tovik.app=true".
Q_DECLARE_LOGGING_CATEGORY(lcApp)
