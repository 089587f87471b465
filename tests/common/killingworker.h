#pragma once

#include <atomic>
#include <csignal>
#include <unistd.h>

#include "adding/fileaddworker.h"

// A file-adding worker that kills its own process with SIGKILL at the given poll of the stop
// flag (0: never), for the helpers of the crash tests. The duplicate check asks from several
// threads at once: the count is atomic, so that every run of the same files counts alike.
class KillingWorker : public FileAddWorker
{
public:
    long killAt = 0;
    std::atomic<long> polls{0};
    bool getStopFlag() override
    {
        if (++polls == killAt)
            ::kill(::getpid(), SIGKILL);
        return FileAddWorker::getStopFlag();
    }
};
