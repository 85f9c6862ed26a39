// Descriptor bytes of an emulated board as the kernel exposes them in sysfs.
#include "emulator/usb/usb_descriptors.h"

#include <cstddef>

#include "usbcam/board_protocol.h"

namespace Quorvex::emulator {

namespace {

// Kept so short that libusb rejects the device while enumerating it.
constexpr size_t kTruncatedLength = 10;

void putLe16(std::vector<uint8_t> &bytes, uint16_t value) {
    bytes.push_back(value & 0xFF);
    bytes.push_back(value >> 8);
}

}  // namespace

std::vector<uint8_t> usbDescriptors(const BoardProfile &profile) {
    const bool superSpeed = profile.linkSpeed >= LinkSpeed::Super;
    std::vector<uint8_t> bytes = {18, 1};
    putLe16(bytes, superSpeed ? 0x0300 : 0x0200);
    bytes.insert(bytes.end(), {0, 0, 0, static_cast<uint8_t>(superSpeed ? 9 : 64)});
    putLe16(bytes, profile.vendorId);
    putLe16(bytes, profile.productId);
    putLe16(bytes, profile.bcdDevice);
    bytes.insert(bytes.end(), {0, 0, 0, 1});
    // Configuration 1 with one vendor-specific interface and its bulk IN endpoint, which on a
    // SuperSpeed link has its companion (no bursts, no streams).
    bytes.insert(bytes.end(), {9, 2});
    putLe16(bytes, superSpeed ? 9 + 9 + 7 + 6 : 9 + 9 + 7);
    bytes.insert(bytes.end(), {1, 1, 0, 0x80, 50});
    bytes.insert(bytes.end(), {9, 4, 0, 0, 1, 0xFF, 0, 0, 0});
    bytes.insert(bytes.end(), {7, 5, usbcam::board::kBulkInEndpoint, 0x02});
    putLe16(bytes, superSpeed ? 1024 : 512);
    bytes.push_back(0);
    if (superSpeed) bytes.insert(bytes.end(), {6, 0x30, 0, 0, 0, 0});
    if (!profile.descriptorReadable) bytes.resize(kTruncatedLength);
    return bytes;
}

}  // namespace Quorvex::emulator
