// Decoder of the payload-header stream: payloads opening with a header in the manner of USB
// Video Class, whose FID bit turns over at each frame and whose EOF bit ends one.
#include <algorithm>
#include <cstring>

#include "usbcam/format_mode.h"
#include "usbcam/frame_assembler.h"
#include "usbcam/host_clock.h"

namespace Quorvex::usbcam {
namespace {

constexpr uint32_t kJpegStartWindow = 256;  // the start marker lies in the first 256 data bytes
constexpr uint32_t kJpegEndWindow = 1024;   // the end marker lies in the last 1025 bytes

// Offset of the FF of the first FF D8 pair in the payload's first data bytes, or -1.
int findJpegStart(const unsigned char *payload, uint32_t payloadLength) {
    const uint32_t first = FrameAssembler::PAYLOAD_DATA_OFFSET;
    const uint32_t last = std::min(first + kJpegStartWindow, payloadLength - 1);
    for (uint32_t i = first; i < last; ++i) {
        if (payload[i] == 0xFF && payload[i + 1] == 0xD8) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

// A FID change begins a frame, EOF ends it; a payload that would overflow the frame buffer
// is dropped.
int FrameAssembler::decodePayload(unsigned char *buffer, int length, unsigned int &fill,
                                  unsigned char &framesDone) {
    framesDone = 0;
    int result = 0;
    uint32_t jpegStart = 0;
    uint32_t cursor = 0;
    uint32_t remaining = length > 0 ? static_cast<uint32_t>(length) : 0;
    const bool jpeg = settings.parameters.formatMode == kJpegFormatMode;
    while (remaining > PAYLOAD_DATA_OFFSET && buffer[cursor] == board::kPayloadHeaderLength) {
        unsigned char *payload = buffer + cursor;
        // By value: binding PAYLOAD_SIZE to std::min's reference would need its definition.
        const uint32_t chunk = remaining < PAYLOAD_SIZE ? remaining : PAYLOAD_SIZE;
        const uint8_t fid = payload[board::kPayloadFlagsOffset] & board::kPayloadFid;
        if (fid != lastFid) {
            lastFid = fid;
            if (fill != 0) {
                // The frame under assembly lost its end, and maybe whole frames after it.
                result = USB_CAMERA_DATA_LEN_ERROR;
                if (settings.forceRead) finishFrame(fill, framesDone);
                fill = 0;
                uncountedLoss = true;
            }
            ++streamFrame;
            current().timestamp = static_cast<uint64_t>(hostTimeTicks());
            if (jpeg) {
                const int start = findJpegStart(payload, chunk);
                if (start < 0) return USB_CAMERA_JPEG_MARKER_ERROR;
                jpegStart = static_cast<uint32_t>(start) - PAYLOAD_DATA_OFFSET;
            }
        } else if (fill == 0) {
            // A frame whose first payload did not change FID: an odd number of frames was lost
            // whole before it, one at least. Stamped when first seen.
            streamFrame += 2;
            uncountedLoss = true;
            current().timestamp = static_cast<uint64_t>(hostTimeTicks());
        }
        uint8_t *frame = current().data;
        const uint32_t data = chunk - PAYLOAD_DATA_OFFSET;
        if (static_cast<uint64_t>(fill) + data > frameBufferSize) {
            result = USB_CAMERA_DATA_LEN_ERROR;
        } else if (fill == 0 && jpeg) {
            const uint32_t n = data - std::min(jpegStart, data);
            std::memcpy(frame, payload + PAYLOAD_DATA_OFFSET + jpegStart, n);
            fill = n;
        } else {
            std::memcpy(frame + fill, payload + PAYLOAD_DATA_OFFSET, data);
            fill += data;
        }
        if ((payload[board::kPayloadFlagsOffset] & board::kPayloadEof) != 0) {
            if (lengthMatches(fill)) {
                if (jpeg && fill >= kJpegEndWindow + 2) {
                    uint32_t i = fill - 2;
                    while (i >= fill - kJpegEndWindow - 1 &&
                           !(frame[i] == 0xFF && frame[i + 1] == 0xD9)) {
                        --i;
                    }
                    if (i < fill - kJpegEndWindow - 1) return USB_CAMERA_JPEG_MARKER_ERROR;
                    fill = i + 2;
                }
                finishFrame(fill, framesDone);
            } else {
                result = USB_CAMERA_DATA_LEN_ERROR;
                if (settings.forceRead) {
                    finishFrame(fill, framesDone);
                } else {
                    reportWrongLength(fill);
                }
            }
            fill = 0;
        }
        // The last payload may be shorter than a whole one: nothing follows it.
        if (static_cast<uint32_t>(length) < PAYLOAD_SIZE) break;
        cursor += chunk;
        remaining -= chunk;
    }
    return result > 255 ? result : framesDone;
}

}  // namespace Quorvex::usbcam
