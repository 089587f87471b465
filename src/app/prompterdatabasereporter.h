#pragma once

#include "database/databasereporter.h"

// Shows the database layer's reports as message boxes through the current Prompter.
class PrompterDatabaseReporter : public DatabaseReporter
{
public:
    void report(Kind kind, const QString& title, const QString& text) override;

    // Makes one process-wide instance the current reporter.
    static void install();
};
