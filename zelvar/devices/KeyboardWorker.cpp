/*
 * Moves keyboard work off the loop thread. post() and requestPass() queue work under m_mutex,
 * work() takes one item at a time through runOne(), and complete() puts results in m_completions
 * until the loop calls runCompletions(). m_mutex guards the queues, flags and snapshot, while
 * m_deviceMutex covers the device for as long as a job or pass runs. The worker lets go of m_mutex
 * before it takes m_deviceMutex, because jobs and passes take m_mutex themselves to update the
 * snapshot. runQueued() drives the same path on the calling thread.
 */
#include "devices/KeyboardWorker.h"

#include "Platform.h"
#include "devices/KeyboardDevice.h"

#include <csignal>
#include <pthread.h>

KeyboardWorker::KeyboardWorker(KeyboardDevice& keyboard,
                               DeviceConnectionTask::DevicesChanged onDevicesChanged,
                               DeviceConnectionTask::KeyboardChanged onKeyboardChanged,
                               std::function<void()> wake)
    : m_keyboard(keyboard), m_onDevicesChanged(std::move(onDevicesChanged)),
      m_onKeyboardChanged(std::move(onKeyboardChanged)), m_wake(std::move(wake)),
      m_connectionTask(
          [this] {
              // The snapshot is replaced before the callback is queued, so the loop finds the new
              // device state when the callback runs.
              refreshAll();
              complete(m_onDevicesChanged);
              // The selection follows the device list at once, as when one
              // pass on the loop did both.
              if (attached())
                  m_connectionTask.checkForChanges(&m_keyboard, nullptr, selectionChanged());
          },
          nullptr, selectionChanged(), 0) {
    m_connectionTask.setDeviceFilter([this](DeviceBase* device) { return device == &m_keyboard; });
}

DeviceConnectionTask::KeyboardChanged KeyboardWorker::selectionChanged() {
    return [this](const std::string& name, uint8_t profile, uint8_t effect, uint8_t intensity) {
        // The selection or the selected profile's lighting changed on the
        // keyboard itself, unless the snapshot holds it already (first sight).
        const KeyboardSnapshot known = snapshot();
        // The bounds test comes before the index, and the pointer test before its use: the
        // snapshot may hold fewer profiles than the reported number, or an empty slot for it.
        const bool current = known.hasSelectedProfile && known.selectedProfile == profile &&
                             profile < known.profiles.size() && known.profiles[profile] &&
                             known.profiles[profile]->getEffect() == effect &&
                             known.profiles[profile]->getIntensity() == intensity;
        if (!current) {
            // Status goes first because refreshProfile() decides from the stored snapshot whether
            // the keyboard is open and runs its normal application.
            refreshStatus();
            refreshProfile(profile);
        }
        // Tested here because complete() would see only the lambda around the callback, which is
        // never empty. The lambda copies its arguments, since the name is a reference that may be
        // gone when the loop runs it.
        if (m_onKeyboardChanged)
            complete([this, name, profile, effect, intensity] {
                m_onKeyboardChanged(name, profile, effect, intensity);
            });
    };
}

KeyboardWorker::~KeyboardWorker() {
    // Joins the thread while the members it uses still exist; destroying a joinable std::thread
    // would end the process.
    stop();
}

void KeyboardWorker::start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second start() does nothing. After stop() the thread is joined, so the worker can be
    // started again.
    if (m_thread.joinable())
        return;
    m_running = true;
    m_stopping = false;
    // Ctrl-C and SIGTERM are the loop's; the worker inherits this mask.
    sigset_t interrupts;
    sigset_t previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    // A new thread inherits its creator's mask, so the signals are blocked before it is created
    // and the caller's mask is put back afterwards. Blocking them inside work() would leave a
    // moment when the worker could receive one.
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    m_thread = std::thread([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void KeyboardWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
        m_passRequested = false;
    }
    // Both conditions are signalled: m_ready ends the worker's wait, and m_done releases a caller
    // of waitForPass(). The lock is free by now, as the worker needs it to finish before the join.
    m_ready.notify_all();
    m_done.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cleared only after the join, because complete() drops results while m_stopping and m_running
    // are both set.
    m_running = false;
    m_completions.clear();
}

void KeyboardWorker::waitForPass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // runOne() clears m_passRequested before the pass runs, so m_inProgress is needed too. Without
    // a started thread this returns at once.
    m_done.wait(lock, [this] { return m_stopping || !m_running || (!m_passRequested && m_inProgress == 0); });
}

void KeyboardWorker::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_ready.notify_one();
}

void KeyboardWorker::requestPass(bool changedHint) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_passRequested = true;
        // Merged requests keep a true hint: true followed by false stays true. The scan number is
        // that of the latest request.
        m_passHint = m_passHint || changedHint;
        m_passScan = Platform::DeviceScan::current();
    }
    m_ready.notify_one();
}

void KeyboardWorker::runCompletions() {
    std::deque<Completion> ready;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapping lets completions run without the lock, so they may call post() or snapshot().
        // Results that arrive meanwhile wait for the next call.
        ready.swap(m_completions);
    }
    for (Completion& completion : ready)
        completion();
}

KeyboardSnapshot KeyboardWorker::snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot;
}

bool KeyboardWorker::attached() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot.open;
}

bool KeyboardWorker::busy() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A pass that is requested but not yet begun does not count.
    return m_inProgress > 0 || !m_jobs.empty();
}

std::unique_lock<std::mutex> KeyboardWorker::claimDevice() {
    // Blocks until the running job or pass ends. The refresh methods do not take this mutex, so
    // its holder can call them.
    return std::unique_lock<std::mutex>(m_deviceMutex);
}

// Only the holder of the device changes the snapshot, so reading it, updating
// the copy without the lock and putting it back loses nothing.
void KeyboardWorker::refreshStatus() {
    KeyboardSnapshot next = snapshot();
    next.readStatus(m_keyboard);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot = std::move(next);
}

void KeyboardWorker::refreshProfile(int index) {
    KeyboardSnapshot next = snapshot();
    if (!next.open || next.currentApp != Application_Normal)
        return;
    next.readProfile(m_keyboard, index);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot = std::move(next);
}

void KeyboardWorker::storeProfile(int index, const KeyboardDeviceProfile& profile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_snapshot.open && m_snapshot.currentApp == Application_Normal)
        m_snapshot.storeProfile(index, profile);
}

void KeyboardWorker::refreshAll() {
    // Starts from an empty snapshot, not a copy, so nothing from an earlier connection remains.
    KeyboardSnapshot next;
    next.readAll(m_keyboard);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshot = std::move(next);
}

bool KeyboardWorker::runQueued() {
    std::unique_lock<std::mutex> lock(m_mutex);
    bool any = false;
    // Work queued by a running job is picked up in the same call.
    while (runOne(lock))
        any = true;
    return any;
}

void KeyboardWorker::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The predicate is tested before sleeping, so work queued before the thread got here is
        // not missed. Only one item runs per round, so a stop takes effect between items.
        m_ready.wait(lock, [this] { return m_stopping || !m_jobs.empty() || m_passRequested; });
        if (m_stopping)
            return;
        runOne(lock);
    }
}

bool KeyboardWorker::runOne(std::unique_lock<std::mutex>& lock) {
    // Jobs go before a pass: with two jobs and a pass waiting, the order is job, job, pass.
    if (!m_jobs.empty()) {
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        ++m_inProgress;
        lock.unlock();
        Completion completion;
        {
            std::lock_guard<std::mutex> device(m_deviceMutex);
            completion = job(m_keyboard, this);
        }
        // Queued before m_inProgress drops, so busy() does not turn false while the result is
        // still on its way. complete() locks m_mutex, so the lock is retaken only afterwards.
        complete(std::move(completion));
        lock.lock();
        --m_inProgress;
        return true;
    }
    if (m_passRequested) {
        const bool hint = m_passHint;
        const uint64_t scan = m_passScan;
        // Cleared before the pass runs, so a request made during it causes another pass.
        m_passRequested = false;
        m_passHint = false;
        ++m_inProgress;
        lock.unlock();
        {
            std::lock_guard<std::mutex> device(m_deviceMutex);
            runPass(hint, scan);
        }
        lock.lock();
        --m_inProgress;
        m_done.notify_all();
        return true;
    }
    return false;
}

void KeyboardWorker::runPass(bool changedHint, uint64_t scan) {
    Platform::DeviceScan joined(scan);
    m_connectionTask.runPass(changedHint);
}

void KeyboardWorker::complete(Completion completion) {
    if (!completion)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping && m_running)
            return;
        m_completions.push_back(std::move(completion));
    }
    // Called without the lock, so the wake function may call back into the worker.
    if (m_wake)
        m_wake();
}
