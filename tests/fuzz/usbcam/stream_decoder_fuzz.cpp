// libFuzzer target for the two stream decoders: the input is a series of transfers fed to a
// frame assembler, with no device and no libusb. Built twice by scripts/fuzz-usbcam.sh, once
// per stream format (QUORVEX_FUZZ_PAYLOAD_HEADER 0 or 1). Input layout: byte 0 picks the
// image geometry, byte 1 bit 0 switches force read on, bit 1 single-shot mode and bit 2 the
// board's time stamps; then transfers, each a 16-bit little-endian length followed by that
// many bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "usbcam/frame_assembler.h"

namespace {

using Quorvex::usbcam::FrameAssembler;
using Quorvex::usbcam::StreamSettings;

struct Geometry {
    uint32_t width, height;
    uint8_t pixelBytes;
    uint32_t formatMode;
};

// Small frame buffers, so that inputs reach frame ends and overflows.
constexpr Geometry kGeometries[] = {
    {10, 100, 1, 0}, {64, 32, 1, 3}, {16, 16, 2, 5}, {8, 8, 1, 9}, {1, 1, 1, 0},
};
constexpr size_t kGeometryCount = sizeof kGeometries / sizeof kGeometries[0];

// One assembler per geometry, kept across inputs as a driver keeps its ring while streaming.
struct Assembler {
    explicit Assembler(const Geometry &g) {
        settings.parameters.width = g.width;
        settings.parameters.height = g.height;
        settings.parameters.pixelBytes = g.pixelBytes;
        settings.parameters.formatMode = g.formatMode;
        settings.bufferGranularity = 1024;
        if (assembler.allocate() != USB_CAMERA_OK) __builtin_trap();
    }

    StreamSettings settings;
    FrameAssembler assembler{settings};
};

std::vector<std::unique_ptr<Assembler>> &assemblers() {
    static std::vector<std::unique_ptr<Assembler>> all = [] {
        std::vector<std::unique_ptr<Assembler>> made;
        for (const Geometry &g : kGeometries) made.push_back(std::make_unique<Assembler>(g));
        return made;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    Assembler &a = *assemblers()[data[0] % kGeometryCount];
    a.settings.forceRead = (data[1] & 1) != 0;
    a.settings.singleShotMode = (data[1] & 2) != 0;
    a.settings.boardStamps = (data[1] & 4) != 0;
    unsigned int fill = 0;
    size_t offset = 2;
    while (offset + 2 <= size) {
        const size_t length =
            std::min<size_t>(data[offset] | data[offset + 1] << 8, size - offset - 2);
        offset += 2;
        // A copy of exactly the transfer's bytes, so that reading past it is caught.
        std::vector<uint8_t> transfer(data + offset, data + offset + length);
        offset += length;
        unsigned char framesDone = 0;
        const int n = static_cast<int>(transfer.size());
        if (QUORVEX_FUZZ_PAYLOAD_HEADER) {
            a.assembler.decodePayload(transfer.data(), n, fill, framesDone);
        } else {
            a.assembler.decodeMarker(transfer.data(), n, fill, framesDone);
        }
    }
    QuorvexOutData *frame = nullptr;
    while (a.assembler.read(frame) == USB_CAMERA_OK) {
        if (frame->cfg.size > 0) {
            volatile uint8_t last = frame->data[frame->cfg.size - 1];
            (void)last;
        }
        a.assembler.del();
    }
    return 0;
}
