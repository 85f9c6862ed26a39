// What both stream decoders share: the expected frame length, bounded copying into the
// frame under assembly, its parameters and time stamp, JPEG end search and publishing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "usbcam/tq_usb_camera_lib.h"

namespace {
constexpr uint32_t kJpegFormatMode = 3;
constexpr uint32_t kQualifyingControllerId = 21605;
}  // namespace

// Whether a frame of this length has the length its formatMode needs (JPEG: any length;
// unknown modes: none).
bool TqUsbCameraLib::lengthMatches(uint64_t length) const {
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    switch (formatMode) {
        case 0:
        case 4:
            return length == pixels * pixelBytes;
        case 1:
        case 2:
            return length == pixels * 2;
        case kJpegFormatMode:
            return true;
        case 5:
        case 6:
            return length == pixels * pixelBytes * 2;
        default:
            return false;
    }
}

// Appends bytes to the frame under assembly; whatever would land beyond the frame buffer
// is not copied.
void TqUsbCameraLib::copyIntoFrame(unsigned int &fill, const uint8_t *bytes, uint64_t count) {
    if (fill >= frameBufferSize) return;
    const uint64_t room = frameBufferSize - fill;
    const uint64_t n = std::min(count, room);
    std::memcpy(frames[writeIndex].data + fill, bytes, n);
    fill += static_cast<unsigned int>(n);
}

// Finishes the record under assembly: the ring advances unless it is full, in which case
// the record is overwritten by the next frame.
void TqUsbCameraLib::publishFrame() {
    const uint32_t next = (writeIndex + 1) % FRAME_SLOTS;
    if (next != readIndex) writeIndex = next;
}

void TqUsbCameraLib::reportWrongLength(uint32_t length) {
    std::printf("USB_CAMERA_DATA_LEN_ERROR\tRECEIVE_LENGTH:%d\n", static_cast<int>(length));
    std::fflush(stdout);
}

bool TqUsbCameraLib::boardTimeQualifies() const {
    const uint32_t id =
        deviceInfo.cpldId[0] * 1000 + deviceInfo.cpldId[1] * 100 + deviceInfo.cpldId[2];
    return (deviceInfo.firmwareVersion >> 8) == 3 && (deviceInfo.firmwareVersion & 0xFF) > 19 &&
           id > kQualifyingControllerId;
}

// 1 when bytes 4..9 of the block are 05 06 07 08 09 AA; bytes 0..3 are not examined.
int TqUsbCameraLib::IsMarker(unsigned char *block) {
    static const unsigned char pattern[] = {5, 6, 7, 8, 9, 0xAA};
    return std::memcmp(block + 4, pattern, sizeof pattern) == 0 ? 1 : 0;
}

// The board's time stamp of a marker block when its firmware qualifies, else 0.
void TqUsbCameraLib::AssignTimeStamp(unsigned char *block) {
    uint64_t stamp = 0;
    if (boardTimeQualifies()) {
        for (int i = 7; i >= 0; --i) stamp = stamp << 8 | block[16 + i];
    }
    frames[writeIndex].timestamp = stamp;
}

// Index of the D9 of the last FF D9 pair in data[0..length), or -1 when the data does not
// start with FF D8 or has no end marker.
int TqUsbCameraLib::checkJPG(const unsigned int &length, unsigned char *data) {
    if (length < 2 || data[0] != 0xFF || data[1] != 0xD8) return -1;
    for (unsigned int i = length - 1; i >= 1; --i) {
        if (data[i] == 0xD9 && data[i - 1] == 0xFF) return static_cast<int>(i);
    }
    return -1;
}

// Copies the driver's image parameters into a record; size is left to the caller.
void TqUsbCameraLib::FillImagePara(QuorvexCfg *record, unsigned char * /*block*/) {
    record->cameraType = cameraType;
    record->vid = vid;
    record->width = width;
    record->height = height;
    record->pixelBytes = pixelBytes;
    record->pixelBits = pixelBits;
    record->i2cAddr = i2cAddr;
    record->usbType = usbType;
    record->i2cMode = i2cMode;
    record->formatMode = formatMode;
    record->transferLevel = transferLevel;
}
