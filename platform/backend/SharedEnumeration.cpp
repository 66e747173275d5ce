/*
 * Answers device queries from one process-wide cache that belongs to a single scan number. A
 * DeviceScan object puts its thread into a scan through t_scan, and the queries then call enter(),
 * which locks the cache and empties it when the scan is newer than the cached one. Threads outside
 * a scan, or in an older one, ask the backend directly.
 */
#include "backend/SharedEnumeration.h"

#include "Platform.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace {

std::atomic<uint64_t> g_lastScan{0};
// 0 means that this thread is in no scan; numbers from g_lastScan start at 1.
thread_local uint64_t t_scan = 0;

// The lists of the newest scan any thread is in. A thread still in an older
// scan goes to the backend: the lists may have changed since.
struct Cache {
    std::mutex mutex;
    uint64_t scan = 0;
    std::map<uint16_t, std::vector<DeviceBackend::HidDeviceInfo>> hidByVendor;
    bool usbListed = false;
    std::vector<std::pair<uint16_t, uint16_t>> usbIds;
    std::map<uint32_t, bool> usbFound; // when the backend cannot list
};

// Allocated once and never destroyed, so it stays usable while other static objects are being torn
// down.
Cache& cache() {
    static Cache* instance = new Cache;
    return *instance;
}

// Locks the cache for scan `scan`; false (and unlocked) when it belongs to a newer one.
bool enter(std::unique_lock<std::mutex>& lock, uint64_t scan) {
    // On true the caller's lock stays held, also across the backend call that fills a list, so
    // threads in the same scan wait for that result instead of repeating the query. With scan 5
    // cached, scan 4 is turned away and scan 6 clears the lists.
    Cache& c = cache();
    lock = std::unique_lock<std::mutex>(c.mutex);
    if (scan < c.scan) {
        lock.unlock();
        return false;
    }
    if (scan > c.scan) {
        c.scan = scan;
        c.hidByVendor.clear();
        c.usbListed = false;
        c.usbIds.clear();
        c.usbFound.clear();
    }
    return true;
}

} // namespace

Platform::DeviceScan::DeviceScan() : m_previous(t_scan) {
    // A nested scan keeps the outer number and so shares its lists.
    if (t_scan == 0)
        t_scan = g_lastScan.fetch_add(1) + 1;
}

// Takes part in a scan begun elsewhere, given the number current() returned there; an enclosing
// scan on this thread takes precedence.
Platform::DeviceScan::DeviceScan(uint64_t join) : m_previous(t_scan) {
    if (t_scan == 0)
        t_scan = join;
}

Platform::DeviceScan::~DeviceScan() {
    t_scan = m_previous;
}

uint64_t Platform::DeviceScan::current() {
    return t_scan;
}

std::vector<DeviceBackend::HidDeviceInfo> SharedEnumeration::hidEnumerate(uint16_t vendorId,
                                                                          uint16_t productId) {
    DeviceBackend& backend = DeviceBackend::instance();
    std::unique_lock<std::mutex> lock;
    if (t_scan == 0 || !enter(lock, t_scan))
        return backend.hidEnumerate(vendorId, productId);
    Cache& c = cache();
    auto found = c.hidByVendor.find(vendorId);
    // Asks for product 0, meaning any, so that one enumeration serves later queries for the
    // vendor's other products. An empty list is kept too.
    if (found == c.hidByVendor.end())
        found = c.hidByVendor.emplace(vendorId, backend.hidEnumerate(vendorId, 0)).first;
    std::vector<DeviceBackend::HidDeviceInfo> result;
    for (const DeviceBackend::HidDeviceInfo& entry : found->second)
        if (productId == 0 || entry.productId == productId)
            result.push_back(entry);
    return result;
}

bool SharedEnumeration::usbFind(uint16_t vendorId, uint16_t productId) {
    DeviceBackend& backend = DeviceBackend::instance();
    std::unique_lock<std::mutex> lock;
    if (t_scan == 0 || !enter(lock, t_scan))
        return backend.usbFind(vendorId, productId);
    Cache& c = cache();
    if (!c.usbListed && backend.usbList(c.usbIds))
        c.usbListed = true;
    if (c.usbListed)
        return std::find(c.usbIds.begin(), c.usbIds.end(), std::make_pair(vendorId, productId)) !=
               c.usbIds.end();
    // Vendor in the high half, product in the low: 0x1234 and 0x5678 give 0x12345678. Negative
    // answers are remembered as well.
    const uint32_t key = static_cast<uint32_t>(vendorId) << 16 | productId;
    auto known = c.usbFound.find(key);
    if (known == c.usbFound.end())
        known = c.usbFound.emplace(key, backend.usbFind(vendorId, productId)).first;
    return known->second;
}
