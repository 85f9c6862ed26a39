// Synchronisation of the board's clock with the host's, at most once a second.
#include <cstring>

#include "usbcam/board_protocol.h"
#include "usbcam/host_clock.h"
#include "usbcam/request_direction.h"
#include "usbcam/tq_usb_camera_lib.h"

using namespace Quorvex::usbcam;
using namespace Quorvex::usbcam::board;

namespace {
constexpr int64_t kSyncIntervalTicks = 10000000;
}  // namespace

// Reads the board's time tag and hands it back with the host's FILETIME. Unless forced,
// does nothing within a second of the last synchronisation. Results of both requests are
// ignored.
void TqUsbCameraLib::syncTimer(bool force) {
    const int64_t now = syncClock();
    if (now - lastSyncTime <= kSyncIntervalTicks && !force) return;
    lastSyncTime = now;
    unsigned char timeTag[kTimeTagLength] = {};
    unsigned int transferred = 0;
    SendVRCommand(kRequestReadClock, directionByte(RequestDirection::DeviceToHost), 0, 0,
                  kTimeTagLength, timeTag, &transferred);
    unsigned char block[kSyncBlockLength];
    std::memcpy(block, timeTag, 8);
    const uint64_t fileTime = hostFileTime();
    for (int i = 0; i < 8; ++i)
        block[kSyncHostTimeOffset + i] = static_cast<unsigned char>(fileTime >> (8 * i));
    SendVRCommand(kRequestSetClock, directionByte(RequestDirection::HostToDevice), 0, 0,
                  kSyncBlockLength, block, &transferred);
}
