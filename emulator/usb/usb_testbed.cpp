// The umockdev testbed: sysfs entries and device nodes of the emulated USB devices.
#include "emulator/usb/usb_testbed.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "emulator/usb/usb_descriptors.h"

namespace Quorvex::emulator {

namespace {

// umockdev's own check looks for a testbed, which a process only has after making one.
bool underPreload() {
    const char *preload = getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

}  // namespace

void reexecUnderUmockdev(char **argv) {
    if (underPreload()) return;
    setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    execv("/proc/self/exe", argv);
}

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {
    if (!underPreload()) {
        throw std::runtime_error("UsbTestbed needs LD_PRELOAD=libumockdev-preload.so.0");
    }
}

UsbTestbed::~UsbTestbed() {
    // The testbed goes first: its worker stops calling the handlers before they are freed.
    testbed_.reset();
    handlers_.clear();
}

void UsbTestbed::plug(std::shared_ptr<CameraBoard> board) {
    const BoardProfile profile = board->profile();
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", nextDevnum_);
    if (profile.openable) {
        // The handler must be in place before the device appears.
        auto handler = std::make_unique<UsbdevfsHandler>(std::move(board));
        GError *error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed_.get(), node, handler->ioctlBase(), &error)) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("attaching the usbdevfs handler failed: " + message);
        }
        handlers_.push_back(std::move(handler));
    }
    addDevice(profile);
    if (!profile.openable || !profile.permitted) {
        gchar *root = umockdev_testbed_get_root_dir(testbed_.get());
        const std::string path = std::string(root) + node;
        g_free(root);
        if (!profile.openable) {
            // Without its node the device is listed but libusb_open fails.
            unlink(path.c_str());
        } else {
            chmod(path.c_str(), 0);
        }
    }
}

void UsbTestbed::plugForeign(uint16_t vendorId, uint16_t productId) {
    BoardProfile profile;
    profile.vendorId = vendorId;
    profile.productId = productId;
    addDevice(profile);
}

// Adds the sysfs entry, uevent properties and device node of one device, in umockdev's
// text format ("H:" attributes are binary, given in hex).
void UsbTestbed::addDevice(const BoardProfile &profile) {
    const int devnum = nextDevnum_++;
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03d", devnum);
    std::string text = "P: /devices/usb1/1-" + std::to_string(devnum - 1) + "\n";
    text += std::string("N: ") + node + "\n";
    text += std::string("E: DEVNAME=/dev/") + node + "\n";
    text += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n";
    text += "E: BUSNUM=001\nE: DEVNUM=" + std::string(node + 12) + "\n";
    text += "A: busnum=1\\n\nA: devnum=" + std::to_string(devnum) + "\\n\n";
    text += "A: speed=" + std::to_string(static_cast<int>(profile.linkSpeed)) + "\\n\n";
    text += "A: bConfigurationValue=1\\n\nH: descriptors=";
    for (uint8_t byte : usbDescriptors(profile)) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", byte);
        text += hex;
    }
    text += "\n";
    GError *error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed_.get(), text.c_str(), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("adding an emulated USB device failed: " + message);
    }
}

}  // namespace Quorvex::emulator
