// The driver objects behind the handles handed out. A handle is a number that is never
// handed out twice (a generation count), not the object's address: a closed handle stays
// refused even when a new driver object lives where the old one did, and the exported
// functions check every handle against this registry.
#pragma once

#include <memory>

class TqUsbCameraLib;

namespace Quorvex::usbcam::live_drivers {

struct Record;

// A driver object lent to one call: it is destroyed only after its handle was closed and
// the last lease on it has ended, whatever other threads do meanwhile.
class Lease {
  public:
    Lease() = default;
    explicit Lease(Record *record) : record(record) {}
    ~Lease();
    Lease(Lease &&other) noexcept : record(other.record) { other.record = nullptr; }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    Lease &operator=(Lease &&) = delete;

    // Null for a handle closed or never handed out.
    TqUsbCameraLib *get() const;

  private:
    Record *record = nullptr;
};

// Registers a new driver object and returns its handle.
void *add(std::unique_ptr<TqUsbCameraLib> driver);
// The driver object behind a handle.
Lease find(void *handle);
// Takes the driver object out of the registry, so that only one caller closes it; the
// lease is empty when the handle is not (or no longer) registered.
Lease take(void *handle);

}  // namespace Quorvex::usbcam::live_drivers
