// The umockdev testbed: sysfs entries and device nodes of the emulated USB devices.
#include "emulator/usb/usb_testbed.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "emulator/usb/usb_descriptors.h"

namespace Quorvex::emulator {

namespace {

// Device numbers of a bus: the root hub has 1, the devices plugged in get 2 to 127.
constexpr int kFirstDevnum = 2;
constexpr int kLastDevnum = 127;

// umockdev's own check looks for a testbed, which a process only has after making one.
bool underPreload() {
    const char *preload = getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr;
}

std::string nodePath(int devnum) {
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", devnum);
    return node;
}

// The device's directory in sysfs, named after the root hub port it sits in.
std::string sysfsPath(int devnum) { return "/sys/devices/usb1/1-" + std::to_string(devnum - 1); }

}  // namespace

void reexecUnderUmockdev(char **argv) {
    if (underPreload()) return;
    setenv("LD_PRELOAD", "libumockdev-preload.so.0", 1);
    execv("/proc/self/exe", argv);
}

// A node of the board that keeps track of the files opened on it.
UsbTestbed::Node::Node(std::shared_ptr<CameraBoard> board) : handler(std::move(board)) {
    g_signal_connect(handler.ioctlBase(), "client-connected", G_CALLBACK(&Node::opened), this);
}

UsbTestbed::Node::~Node() {
    g_signal_handlers_disconnect_by_data(handler.ioctlBase(), this);
    const std::lock_guard<std::mutex> lock(mutex_);
    for (UMockdevIoctlClient *client : openFiles_) {
        g_object_weak_unref(G_OBJECT(client), &Node::closed, this);
    }
}

// umockdev makes a client object for each file opened on the node, on its own thread, and
// drops it once the file is closed.
void UsbTestbed::Node::opened(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer self) {
    auto *node = static_cast<Node *>(self);
    const std::lock_guard<std::mutex> lock(node->mutex_);
    node->openFiles_.insert(client);
    g_object_weak_ref(G_OBJECT(client), &Node::closed, node);
}

void UsbTestbed::Node::closed(gpointer self, GObject *client) {
    auto *node = static_cast<Node *>(self);
    const std::lock_guard<std::mutex> lock(node->mutex_);
    node->openFiles_.erase(reinterpret_cast<UMockdevIoctlClient *>(client));
}

bool UsbTestbed::Node::open() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !openFiles_.empty();
}

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new()) {
    if (!underPreload()) {
        throw std::runtime_error("UsbTestbed needs LD_PRELOAD=libumockdev-preload.so.0");
    }
}

UsbTestbed::~UsbTestbed() {
    // The testbed goes first: its worker stops calling the handlers before they are freed.
    testbed_.reset();
    devices_.clear();
    unplugged_.clear();
}

void UsbTestbed::plug(std::shared_ptr<CameraBoard> board) {
    freeClosedNodes();
    const BoardProfile profile = board->profile();
    const int devnum = takeDevnum();
    const std::string node = nodePath(devnum);
    Device device{board.get(), devnum, nullptr};
    if (profile.openable) {
        // The handler must be in place before the device appears.
        device.node = std::make_unique<Node>(std::move(board));
        GError *error = nullptr;
        if (!umockdev_testbed_attach_ioctl(testbed_.get(), node.c_str(),
                                           device.node->handler.ioctlBase(), &error)) {
            const std::string message = error->message;
            g_error_free(error);
            throw std::runtime_error("attaching the usbdevfs handler failed: " + message);
        }
    }
    addDevice(profile, devnum);
    devices_.push_back(std::move(device));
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
    const int devnum = takeDevnum();
    addDevice(profile, devnum);
    devices_.push_back(Device{nullptr, devnum, nullptr});
}

void UsbTestbed::unplug(CameraBoard &board) {
    const auto plugged = std::find_if(devices_.begin(), devices_.end(),
                                      [&](const Device &d) { return d.board == &board; });
    if (plugged == devices_.end()) return;
    // Programs that have the node open get ENODEV from now on, as from a device that went.
    board.unplug();
    const std::string node = nodePath(plugged->devnum);
    if (plugged->node != nullptr) {
        GError *error = nullptr;
        umockdev_testbed_detach_ioctl(testbed_.get(), node.c_str(), &error);
        g_clear_error(&error);
    }
    umockdev_testbed_remove_device(testbed_.get(), sysfsPath(plugged->devnum).c_str());
    // umockdev finds a node by the device's "dev" attribute, which USB devices here lack.
    gchar *root = umockdev_testbed_get_root_dir(testbed_.get());
    unlink((std::string(root) + node).c_str());
    g_free(root);
    if (plugged->node != nullptr) unplugged_.push_back(std::move(*plugged));
    devices_.erase(plugged);
    freeClosedNodes();
}

// The number the bus gives the next device: the first free one from the one after the last
// given, round from 127 to 2 again, as the kernel counts.
int UsbTestbed::takeDevnum() const {
    const auto taken = [&](int devnum) {
        const auto has = [&](const Device &d) { return d.devnum == devnum; };
        return std::any_of(devices_.begin(), devices_.end(), has) ||
               std::any_of(unplugged_.begin(), unplugged_.end(), has);
    };
    constexpr int kNumbers = kLastDevnum - kFirstDevnum + 1;
    for (int step = 0; step < kNumbers; ++step) {
        const int devnum = (nextDevnum_ - kFirstDevnum + step) % kNumbers + kFirstDevnum;
        if (!taken(devnum)) return devnum;
    }
    throw std::runtime_error("the emulated USB bus has no free device number");
}

// Adds the sysfs entry, uevent properties and device node of one device, in umockdev's
// text format ("H:" attributes are binary, given in hex), and counts its number as given.
void UsbTestbed::addDevice(const BoardProfile &profile, int devnum) {
    const std::string node = nodePath(devnum).substr(5);
    std::string text = "P: " + sysfsPath(devnum).substr(4) + "\n";
    text += "N: " + node + "\n";
    text += "E: DEVNAME=/dev/" + node + "\n";
    text += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\n";
    text += "E: BUSNUM=001\nE: DEVNUM=" + node.substr(12) + "\n";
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
    nextDevnum_ = devnum == kLastDevnum ? kFirstDevnum : devnum + 1;
}

// Frees the handlers of unplugged boards whose nodes no program has open any more.
void UsbTestbed::freeClosedNodes() {
    unplugged_.erase(std::remove_if(unplugged_.begin(), unplugged_.end(),
                                    [](const Device &d) { return !d.node->open(); }),
                     unplugged_.end());
}

}  // namespace Quorvex::emulator
