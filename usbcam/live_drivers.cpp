// The registry of existing driver objects, shared by all threads.
#include "usbcam/live_drivers.h"

#include <functional>
#include <mutex>
#include <unordered_set>

namespace {

// A hash of this file's own keeps the set's code internal to the library.
struct AddressHash {
    size_t operator()(const void *address) const { return std::hash<const void *>()(address); }
};

// Process-wide: one registry for every thread and driver object.
struct Registry {
    // Guards drivers.
    std::mutex mutex;
    std::unordered_set<const void *, AddressHash> drivers;
};

Registry &registry() {
    static Registry instance;
    return instance;
}

}  // namespace

namespace Quorvex::usbcam::live_drivers {

void add(const TqUsbCameraLib *driver) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.drivers.insert(driver);
}

void remove(const TqUsbCameraLib *driver) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.drivers.erase(driver);
}

TqUsbCameraLib *find(void *handle) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.drivers.count(handle) != 0 ? static_cast<TqUsbCameraLib *>(handle) : nullptr;
}

}  // namespace Quorvex::usbcam::live_drivers
