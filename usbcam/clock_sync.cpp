// Synchronisation of the board's clock with the host's, at most once a second.
#include <cstring>

#include "usbcam/host_clock.h"
#include "usbcam/request_direction.h"
#include "usbcam/tq_usb_camera_lib.h"

using namespace Quorvex::usbcam;

namespace {
constexpr int64_t kSyncIntervalTicks = 10000000;
constexpr unsigned int kTimeTagLength = 24;
constexpr unsigned int kSyncBlockLength = 16;
}  // namespace

// Reads the board's time tag (request 0xB0) and hands it back with the host's FILETIME
// (request 0xB1). Unless forced, does nothing within a second of the last synchronisation.
// Results of both requests are ignored.
void TqUsbCameraLib::syncTimer(bool force) {
    const int64_t now = hostTimeTicks();
    if (now - lastSyncTime <= kSyncIntervalTicks && !force) return;
    lastSyncTime = now;
    unsigned char timeTag[kTimeTagLength] = {};
    unsigned int transferred = 0;
    SendVRCommand(0xB0, directionByte(RequestDirection::DeviceToHost), 0, 0, kTimeTagLength,
                  timeTag, &transferred);
    unsigned char block[kSyncBlockLength];
    std::memcpy(block, timeTag, 8);
    const uint64_t fileTime = hostFileTime();
    for (int i = 0; i < 8; ++i) block[8 + i] = static_cast<unsigned char>(fileTime >> (8 * i));
    SendVRCommand(0xB1, directionByte(RequestDirection::HostToDevice), 0, 0, kSyncBlockLength,
                  block, &transferred);
}
