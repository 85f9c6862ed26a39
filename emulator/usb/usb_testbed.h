// A umockdev testbed holding emulated USB devices that the real libusb finds and opens.
// Processes using it must run under libumockdev-preload.so.0.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/board/camera_board.h"
#include "emulator/usb/usbdevfs_handler.h"

namespace Quorvex::emulator {

// Runs this program again under umockdev's preload library unless it already runs under
// it (for programs started by hand, such as benchmarks and demos). Returns only on failure.
void reexecUnderUmockdev(char **argv);

class UsbTestbed {
  public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed &) = delete;
    UsbTestbed &operator=(const UsbTestbed &) = delete;

    // Plugs a camera board in as the next device on bus 1.
    void plug(std::shared_ptr<CameraBoard> board);
    // Plugs a device that is no camera board: it is listed but never answers.
    void plugForeign(uint16_t vendorId, uint16_t productId);

  private:
    void addDevice(const BoardProfile &profile);

    struct TestbedUnref {
        void operator()(UMockdevTestbed *testbed) const { g_object_unref(testbed); }
    };
    std::unique_ptr<UMockdevTestbed, TestbedUnref> testbed_;
    std::vector<std::unique_ptr<UsbdevfsHandler>> handlers_;
    int nextDevnum_ = 2;
};

}  // namespace Quorvex::emulator
