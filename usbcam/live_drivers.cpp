// The registry of driver objects behind handles, shared by all threads.
#include "usbcam/live_drivers.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "usbcam/tq_usb_camera_lib.h"

namespace Quorvex::usbcam::live_drivers {

// One driver object and the calls using it; guarded by the registry's mutex.
struct Record {
    std::unique_ptr<TqUsbCameraLib> driver;
    int leases = 0;
    bool taken = false;
};

namespace {

// Process-wide: one registry for every thread and driver object.
struct Registry {
    // Guards everything here and the records' counts.
    std::mutex mutex;
    std::unordered_map<uintptr_t, std::unique_ptr<Record>> records;
    uintptr_t lastGeneration = 0;
};

Registry &registry() {
    static Registry instance;
    return instance;
}

uintptr_t key(void *handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

// The last lease on a taken record destroys it, outside the lock.
Lease::~Lease() {
    if (record == nullptr) return;
    std::unique_ptr<Record> finished;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (--record->leases == 0 && record->taken) finished.reset(record);
    }
}

TqUsbCameraLib *Lease::get() const { return record != nullptr ? record->driver.get() : nullptr; }

void *add(std::unique_ptr<TqUsbCameraLib> driver) {
    Registry &r = registry();
    auto record = std::make_unique<Record>();
    record->driver = std::move(driver);
    std::lock_guard<std::mutex> lock(r.mutex);
    const uintptr_t generation = ++r.lastGeneration;
    r.records.emplace(generation, std::move(record));
    return reinterpret_cast<void *>(generation);
}

Lease find(void *handle) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.records.find(key(handle));
    if (it == r.records.end()) return Lease();
    ++it->second->leases;
    return Lease(it->second.get());
}

Lease take(void *handle) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.records.find(key(handle));
    if (it == r.records.end()) return Lease();
    Record *record = it->second.release();
    r.records.erase(it);
    record->taken = true;
    ++record->leases;
    return Lease(record);
}

}  // namespace Quorvex::usbcam::live_drivers
