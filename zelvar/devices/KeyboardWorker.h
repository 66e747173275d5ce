#pragma once

#include "devices/KeyboardSnapshot.h"
#include "tasks/DeviceConnectionTask.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class KeyboardDevice;

// Serves the keyboard on a thread of its own. Every keyboard exchange is
// paced at 50 ms, so a profile write takes more than a second; on the server
// loop that would stall every client and every mouse's metrics.
//
// The worker owns the keyboard's connection: it opens, checks and closes it,
// runs the requests' jobs in the order they were posted, and keeps a snapshot
// of what the "devices" message needs, refreshed after every job and when the
// selection check sees a change. What a job hands back runs on the loop
// thread (runCompletions), which builds and posts the replies.
//
// One thread at a time uses the device: the worker holds m_deviceMutex while
// it touches the device, and anyone else (a firmware update) claims it first.
class KeyboardWorker {
public:
    using Completion = std::function<void()>;
    // Runs on the worker with the device to itself and may refresh the
    // snapshot through `worker` (null where no worker serves the keyboard and
    // the job runs in place). Its result, if any, runs on the loop thread.
    using Job = std::function<Completion(KeyboardDevice& keyboard, KeyboardWorker* worker)>;

    // `wake` ends the loop's wait so that completions run soon; the two
    // callbacks run on the loop thread.
    KeyboardWorker(KeyboardDevice& keyboard, DeviceConnectionTask::DevicesChanged onDevicesChanged,
                   DeviceConnectionTask::KeyboardChanged onKeyboardChanged, std::function<void()> wake);
    ~KeyboardWorker();
    KeyboardWorker(const KeyboardWorker&) = delete;
    KeyboardWorker& operator=(const KeyboardWorker&) = delete;

    // Without start() nothing runs until runQueued() is called (tests).
    void start();
    // Finishes the job in progress; the queued ones are dropped.
    void stop();

    // Loop thread.
    void post(Job job);
    // Asks for a connection and selection check with the hint of the loop's
    // pass; passes asked for while one waits merge into it.
    void requestPass(bool changedHint);
    // Until the pass requested last has run (or the worker stops).
    void waitForPass();
    void runCompletions();
    KeyboardSnapshot snapshot() const;
    bool attached() const;
    bool busy() const;

    // Another thread that must use the keyboard holds this while it does.
    std::unique_lock<std::mutex> claimDevice();

    // Worker thread, or a holder of claimDevice().
    void refreshStatus();
    void refreshProfile(int index);
    void storeProfile(int index, const KeyboardDeviceProfile& profile);
    void refreshAll();

    // Runs what is queued on the calling thread; false when nothing was.
    bool runQueued();

private:
    DeviceConnectionTask::KeyboardChanged selectionChanged();
    void work();
    // One queued item, with the queue's lock released while it runs.
    bool runOne(std::unique_lock<std::mutex>& lock);
    void runPass(bool changedHint, uint64_t scan);
    void complete(Completion completion);

    KeyboardDevice& m_keyboard;
    DeviceConnectionTask::DevicesChanged m_onDevicesChanged;
    DeviceConnectionTask::KeyboardChanged m_onKeyboardChanged;
    std::function<void()> m_wake;
    // Used only on the worker (or with the device claimed).
    DeviceConnectionTask m_connectionTask;

    mutable std::mutex m_mutex; // the queues, the pass request and the snapshot
    std::condition_variable m_ready;
    std::condition_variable m_done; // a job or pass has run
    std::deque<Job> m_jobs;
    bool m_passRequested = false;
    bool m_passHint = false;
    uint64_t m_passScan = 0;
    bool m_running = false;
    bool m_stopping = false;
    int m_inProgress = 0;
    std::deque<Completion> m_completions;
    KeyboardSnapshot m_snapshot;

    std::mutex m_deviceMutex;
    std::thread m_thread;
};
