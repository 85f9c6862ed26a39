// Gadget set-up through configfs attributes, as the kernel's gadget documentation lays it out.
#include "tests/kernel/configfs_gadget.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace Quorvex::test {

namespace {

// Builds a USB gadget from configfs directories and attributes, links its FunctionFS function into
// a configuration and mounts it for a user program. Set-up throws on failure, while binding is a
// separate step that returns false, because the function's program must first write its
// descriptors through the mount. A directory, link or mount that already exists is accepted, so
// leftovers of an earlier run do not by themselves stop the set-up.
const std::string kGadgets = "/sys/kernel/config/usb_gadget/";

// Joins two little-endian bytes: 0x34 then 0x12 gives "0x1234". The caller must make sure that
// `at` + 1 is inside the vector.
std::string hex16(const std::vector<uint8_t> &bytes, size_t at) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", bytes[at] | bytes[at + 1] << 8);
    return text;
}

// configfs takes each attribute in one write; the stream reports it when flushed.
bool writeAttribute(const std::string &path, const std::string &value) {
    std::ofstream file(path);
    file << value << std::flush;
    return file.good();
}

void setAttribute(const std::string &path, const std::string &value) {
    if (!writeAttribute(path, value)) {
        throw std::runtime_error("cannot write " + value + " to " + path + ": " +
                                 std::strerror(errno));
    }
}

void makeDirectory(const std::string &path) {
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
    }
}

}  // namespace

void makeFunctionFsGadget(const std::string &name, const std::vector<uint8_t> &deviceDescriptor,
                          const std::string &maxSpeed, const std::string &mountPoint) {
    // A USB device descriptor has 18 bytes; this check covers the reads below, which reach byte
    // 13.
    if (deviceDescriptor.size() < 18) throw std::runtime_error("short device descriptor");
    const std::string gadget = kGadgets + name;
    makeDirectory(gadget);
    setAttribute(gadget + "/bcdUSB", hex16(deviceDescriptor, 2));
    setAttribute(gadget + "/idVendor", hex16(deviceDescriptor, 8));
    setAttribute(gadget + "/idProduct", hex16(deviceDescriptor, 10));
    setAttribute(gadget + "/bcdDevice", hex16(deviceDescriptor, 12));
    setAttribute(gadget + "/max_speed", maxSpeed);
    const std::string function = gadget + "/functions/ffs." + name;
    makeDirectory(gadget + "/configs/c.1");
    makeDirectory(function);
    // The link puts the function into the configuration, so both directories must exist first.
    const std::string link = gadget + "/configs/c.1/ffs." + name;
    if (symlink(function.c_str(), link.c_str()) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot link " + link + ": " + std::strerror(errno));
    }
    makeDirectory(mountPoint);
    // The mount source is the instance name, the part after "ffs." in the function's directory,
    // which must exist by now.
    if (mount(name.c_str(), mountPoint.c_str(), "functionfs", 0, nullptr) != 0 && errno != EBUSY) {
        throw std::runtime_error("cannot mount functionfs " + name + " on " + mountPoint + ": " +
                                 std::strerror(errno));
    }
}

bool bindGadget(const std::string &name, const std::string &udc) {
    // An empty line unbinds; the kernel takes "\n" as empty.
    return writeAttribute(kGadgets + name + "/UDC", udc.empty() ? "\n" : udc);
}

}  // namespace Quorvex::test
