// A umockdev testbed holding emulated USB devices that the real libusb finds and opens.
// Processes using it must run under libumockdev-preload.so.0.
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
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
    // Pulls the board out: it answers nothing from now on and the bus lists it no more. Its
    // node's handler lives on while programs still have the node open. Does nothing for a
    // board that is not plugged in here.
    void unplug(CameraBoard &board);

  private:
    // The answering side of one device node, and the files programs have open on it.
    struct Node {
        explicit Node(std::shared_ptr<CameraBoard> board);
        ~Node();
        Node(const Node &) = delete;
        Node &operator=(const Node &) = delete;
        bool open() const;

        UsbdevfsHandler handler;

      private:
        static void opened(UMockdevIoctlBase *base, UMockdevIoctlClient *client, gpointer self);
        static void closed(gpointer self, GObject *client);

        mutable std::mutex mutex_;
        std::set<UMockdevIoctlClient *> openFiles_;  // umockdev's thread adds and removes
    };
    struct Device {
        const CameraBoard *board;  // null for a foreign device
        int devnum;
        std::unique_ptr<Node> node;  // null for a device without a node
    };

    int takeDevnum() const;
    void addDevice(const BoardProfile &profile, int devnum);
    void freeClosedNodes();

    struct TestbedUnref {
        void operator()(UMockdevTestbed *testbed) const { g_object_unref(testbed); }
    };
    std::unique_ptr<UMockdevTestbed, TestbedUnref> testbed_;
    std::vector<Device> devices_;
    // Unplugged boards whose nodes programs still have open; their numbers stay taken.
    std::vector<Device> unplugged_;
    int nextDevnum_ = 2;
};

}  // namespace Quorvex::emulator
