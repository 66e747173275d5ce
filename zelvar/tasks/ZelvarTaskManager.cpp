/*
 * Keeps the registered tasks in one static list and runs those that are due in the order they were
 * added. Due times are absolute clock values in milliseconds, which run() compares, renews and
 * turns into a delay for the caller.
 */
#include "tasks/ZelvarTaskManager.h"

#include "Platform.h"

#include <algorithm>
#include <limits>

std::vector<ZelvarTaskManager::TaskInfo> ZelvarTaskManager::m_tasks;
int32_t ZelvarTaskManager::m_id = 0;

// The caller must keep the task alive until remove(), as only the pointer is stored.
int ZelvarTaskManager::add(ZelvarTask* task, int level) {
    TaskInfo info;
    info.task = task;
    info.nextRunMillis = Platform::getTimeMillis() + task->periodMillis();
    info.level = level;
    info.id = m_id++;
    m_tasks.push_back(info);
    return info.id;
}

void ZelvarTaskManager::remove(int id) {
    auto found =
        std::find_if(m_tasks.begin(), m_tasks.end(), [id](const TaskInfo& info) { return info.id == id; });
    if (found != m_tasks.end())
        m_tasks.erase(found);
}

uint64_t ZelvarTaskManager::run(int level) {
    // One reading of the clock for the whole pass: a slow task does not push
    // back the tasks after it, and a task that fell behind runs once.
    const uint64_t now = Platform::getTimeMillis();
    uint64_t earliest = now + static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (std::size_t i = 0; i < m_tasks.size(); ++i) {
        if (m_tasks[i].level <= level && (now >= m_tasks[i].nextRunMillis || m_tasks[i].task->dueNow())) {
            ZelvarTask* task = m_tasks[i].task;
            task->run();
            // Counted from the start of the pass: a task with period 10 that was due at 100 and
            // runs at 137 is next due at 147, without catching up.
            m_tasks[i].nextRunMillis = now + task->periodMillis();
        }
        // Tasks above `level` count too, so an overdue one makes the result 0.
        earliest = std::min(earliest, m_tasks[i].nextRunMillis);
    }
    return earliest >= now ? earliest - now : 0;
}

// Returns a clock time, not a delay as run() does.
uint64_t ZelvarTaskManager::nextDueMillis() {
    uint64_t earliest = std::numeric_limits<uint64_t>::max();
    for (const TaskInfo& info : m_tasks)
        earliest = std::min(earliest, info.task->dueNow() ? 0 : info.nextRunMillis);
    return earliest;
}

void ZelvarTaskManager::runSoon(int id) {
    for (TaskInfo& info : m_tasks)
        if (info.id == id)
            info.nextRunMillis = 0;
}
