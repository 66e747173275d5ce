#pragma once

#include "tasks/ZelvarTask.h"

#include <cstdint>
#include <vector>

// Cooperative scheduler: no threads, no timers. The owner of the loop calls
// run() repeatedly and sleeps for as long as it returns.
class ZelvarTaskManager {
public:
    struct TaskInfo {
        ZelvarTask* task = nullptr; // not owned
        uint64_t nextRunMillis = 0;
        int32_t level = 0;
        int32_t id = 0;
    };

    // The task first runs one full period after add(). Returns an identifier
    // that is never handed out again in this process.
    static int add(ZelvarTask* task, int level);
    // Unknown identifiers are ignored; the task object is left alone.
    static void remove(int id);
    // Runs the due tasks whose level is at most `level`; returns the
    // milliseconds until the earliest due time of any registered task.
    static uint64_t run(int level);
    // When the earliest registered task is due; the largest value with none.
    static uint64_t nextDueMillis();
    // The task runs in the next call of run(), then keeps its period from there.
    static void runSoon(int id);

private:
    static std::vector<TaskInfo> m_tasks;
    static int32_t m_id;
};
