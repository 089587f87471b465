#pragma once

#include <QLoggingCategory>

// Log lines of the browsing subsystem, category "tovik.browsing": turned on and off with
// QT_LOGGING_RULES, e.g. QT_LOGGING_RULES="tovik.*=false;tovik.browsing=true".
Q_DECLARE_LOGGING_CATEGORY(lcBrowsing)
