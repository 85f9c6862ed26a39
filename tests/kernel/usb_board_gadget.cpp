// The emulated ToF camera board as a USB device of the kernel's gadget stack, for the kernel
// USB smoke test: gadget NAME on controller UDC, showing the box scene at 30 groups a second
// (fewer in sanitizer builds, see slowdown.h).
//
//   usb_board_gadget NAME UDC usb2|usb3 SERIAL
//
// usb2 is the high-speed board streaming marker blocks, usb3 the SuperSpeed board (product
// 0x03F1) streaming payload headers; SERIAL is a character repeated into the 16-byte serial
// number. Prints "ready" each time a host has configured the board.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "camera/depth/depth_parameters.h"
#include "emulator/board/camera_board.h"
#include "emulator/board/tof_frame_source.h"
#include "emulator/scene/phase_encoder.h"
#include "emulator/scene/scene.h"
#include "emulator/usb/usb_descriptors.h"
#include "tests/kernel/configfs_gadget.h"
#include "tests/kernel/functionfs_board.h"
#include "tests/kernel/slowdown.h"

namespace {

Quorvex::emulator::BoardProfile profileOf(bool usb3, char serial) {
    Quorvex::emulator::BoardProfile profile;
    if (usb3) {
        profile.productId = 0x03F1;
        profile.linkSpeed = Quorvex::emulator::LinkSpeed::Super;
    }
    profile.serial.fill(static_cast<uint8_t>(serial));
    // The link drains a frame in milliseconds, while the sensor's four phases come within one:
    // the board keeps a group while the host takes it.
    profile.heldFrames = Quorvex::emulator::TofFrameSource::kPhaseCount;
    return profile;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace Quorvex;
    if (argc != 5 || (std::strcmp(argv[3], "usb2") != 0 && std::strcmp(argv[3], "usb3") != 0) ||
        argv[4][0] == '\0') {
        std::fprintf(stderr, "usage: usb_board_gadget NAME UDC usb2|usb3 SERIAL\n");
        return 2;
    }
    const std::string name = argv[1], udc = argv[2];
    const bool usb3 = std::strcmp(argv[3], "usb3") == 0;
    // The test reads the first "ready" only: later ones must not end the board.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        auto board = std::make_shared<emulator::CameraBoard>(profileOf(usb3, argv[4][0]));
        board->stream().setFrameSource(std::make_shared<emulator::TofFrameSource>(
            emulator::encodePhases(emulator::boxScene(), kDefaultFrequency, 0),
            test::kBurstsPerSecond));
        const std::string mountPoint = "/dev/ffs-" + name;
        test::makeFunctionFsGadget(name, emulator::usbDescriptors(board->profile()),
                                   usb3 ? "super-speed" : "high-speed", mountPoint);
        test::FunctionFsBoard served(mountPoint, board);
        if (!test::bindGadget(name, udc)) {
            std::fprintf(stderr, "usb_board_gadget: cannot bind %s to %s\n", name.c_str(),
                         udc.c_str());
            return 1;
        }
        served.serve([] {
            std::puts("ready");
            std::fflush(stdout);
        });
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "usb_board_gadget %s: %s\n", name.c_str(), failure.what());
        return 1;
    }
}
