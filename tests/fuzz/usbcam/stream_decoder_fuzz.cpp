// libFuzzer target for the two stream decoders: the input is a series of transfers fed to a
// driver opened on an emulated board. Built twice by scripts/fuzz-usbcam.sh, once per
// stream format (QUORVEX_FUZZ_PAYLOAD_HEADER 0 or 1). Input layout: byte 0 picks the
// image geometry, byte 1 bit 0 switches force read on; then transfers, each a 16-bit
// little-endian length followed by that many bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/board/camera_board.h"
#include "emulator/usb/usb_testbed.h"
#include "usbcam/tq_usb_camera_lib.h"

namespace {

using namespace quorvex::emulator;

struct Geometry {
    uint32_t width, height;
    uint8_t pixelBytes;
    uint32_t formatMode;
};

// Small frame buffers, so that inputs reach frame ends and overflows.
constexpr Geometry kGeometries[] = {
    {10, 100, 1, 0}, {64, 32, 1, 3}, {16, 16, 2, 5}, {8, 8, 1, 9}, {1, 1, 1, 0},
};

struct Fixture {
    Fixture() {
        BoardProfile profile;
        if (QUORVEX_FUZZ_PAYLOAD_HEADER) {
            profile.productId = 0x03F1;
            profile.linkSpeed = LinkSpeed::Super;
        }
        for (const Geometry &g : kGeometries) {
            testbed.plug(std::make_shared<CameraBoard>(profile));
            QuorvexCfg cfg{};
            cfg.width = g.width;
            cfg.height = g.height;
            cfg.pixelBytes = g.pixelBytes;
            cfg.formatMode = g.formatMode;
            auto driver = std::make_unique<TqUsbCameraLib>();
            if (driver->open(&cfg, 0) != USB_CAMERA_OK) __builtin_trap();
            drivers.push_back(std::move(driver));
        }
    }

    UsbTestbed testbed;
    std::vector<std::unique_ptr<TqUsbCameraLib>> drivers;
};

Fixture *fixture = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
    reexecUnderUmockdev(*argv);
    fixture = new Fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    TqUsbCameraLib &driver = *fixture->drivers[data[0] % fixture->drivers.size()];
    if (data[1] & 1) {
        driver.enableForceRead();
    } else {
        driver.disableForceRead();
    }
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
            driver.DecodeFrameUseUVC(transfer.data(), n, fill, framesDone);
        } else {
            driver.DecodeFrameUseMarker(transfer.data(), n, fill, framesDone);
        }
    }
    QuorvexOutData *frame = nullptr;
    while (driver.read(frame) == USB_CAMERA_OK) {
        if (frame->cfg.size > 0) {
            volatile uint8_t last = frame->data[frame->cfg.size - 1];
            (void)last;
        }
        driver.del();
    }
    return 0;
}
