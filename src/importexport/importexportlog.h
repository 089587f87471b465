#pragma once

#include <QLoggingCategory>

// Log lines of the importexport subsystem, category "tovik.importexport": turned on and off with
// QT_LOGGING_RULES, e.g. QT_LOGGING_RULES="tovik.*=false;tovik.importexport=true".
Q_DECLARE_LOGGING_CATEGORY(lcImportexport)
