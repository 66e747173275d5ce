#pragma once

#include <cstdint>

// A unit of periodic work driven by ZelvarTaskManager::run on the caller's thread.
class ZelvarTask {
public:
    virtual ~ZelvarTask() = default;

    // Read again after every run, so a task may change its own period.
    virtual uint64_t periodMillis() const = 0;
    virtual void run() = 0;
    // A task that another thread has news for says so here, and runs in the
    // next pass whatever its period; read on the loop's thread only, so an
    // implementation keeps the news in an atomic.
    virtual bool dueNow() const { return false; }
};
