#pragma once

#include <QString>
#include <atomic>

class Database;

// An export request handed to the background operation thread, which owns it from then on.
// The export side implements it (the operation thread knows nothing of export formats).
class BackgroundExport
{
public:
    virtual ~BackgroundExport() = default;
    // Runs the export on the calling (background) thread; 0 on success, 1 when the target
    // database could not be attached, 2 when the output file could not be opened, 3 when
    // writing the export failed part way. May throw stoppedException when the flag is set.
    virtual int run(Database* database, const std::atomic_bool* stopFlag) = 0;
    // Why the last run failed, for the user (empty when unknown).
    virtual QString failureText() const { return QString(); }
};
