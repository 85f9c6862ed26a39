// quorvex-control: opens a camera board, reads a camera configuration file, registers its
// script controls and sets one by its function name. With --emulated the board is a virtual
// one, and the control transfers the script caused are listed afterwards.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "camera/usb/usb_settings.h"
#include "config_parser/config_parser.h"
#include "emulator/board/camera_board.h"
#include "emulator/usb/usb_testbed.h"
#include "usbcam/usb_camera_lib.h"

namespace {

using Quorvex::emulator::BoardProfile;
using Quorvex::emulator::CameraBoard;
using Quorvex::emulator::ControlRecord;
using Quorvex::emulator::UsbTestbed;

int usage() {
    std::fprintf(stderr,
                 "usage: quorvex-control [--emulated] CONFIG_FILE FUNC_NAME VALUE\n"
                 "  Registers the controls of CONFIG_FILE and sets FUNC_NAME to VALUE.\n"
                 "  --emulated  use a virtual camera board and list the requests sent\n");
    // Becomes the exit status, so a bad command line (2) can be told from a failed run (1).
    return 2;
}

// The parsed configuration, released with its arrays.
struct ParsedConfig {
    ParsedConfig() = default;
    ~ParsedConfig() { quorvex_free_config(&config); }
    // A copy would hold the same array pointers, and both destructors would then free them.
    ParsedConfig(const ParsedConfig &) = delete;
    ParsedConfig &operator=(const ParsedConfig &) = delete;
    CameraConfig config{};
};

// An open driver handle, closed at the end.
struct OpenHandle {
    ~OpenHandle() { Quorvex_close(handle); }
    void *handle = nullptr;
};

// Prints one line per logged request in log order; a request without data ends right after the
// word "data".
void listRequests(const CameraBoard &board) {
    for (const ControlRecord &r : board.controlLog()) {
        std::printf("request 0x%02X type 0x%02X value 0x%04X index 0x%04X data", r.request,
                    r.requestType, r.value, r.index);
        for (uint8_t byte : r.data) std::printf(" %02X", byte);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char **argv) {
    // The flag counts only as the first argument; it then shifts the other three along by one,
    // hence 5 instead of 4 for argc.
    const bool emulated = argc > 1 && std::strcmp(argv[1], "--emulated") == 0;
    if (argc != (emulated ? 5 : 4)) return usage();
    const char *path = argv[emulated ? 2 : 1];
    const char *name = argv[emulated ? 3 : 2];
    char *end = nullptr;
    // Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and "10" gives 10.
    const long long value = std::strtoll(argv[emulated ? 4 : 3], &end, 0);
    // Rejects text with no number at all, as well as trailing characters such as the "x" in "12x".
    if (end == argv[emulated ? 4 : 3] || *end != '\0') return usage();
    if (emulated) Quorvex::emulator::reexecUnderUmockdev(argv);

    ParsedConfig parsed;
    const int line = quorvex_parse_config(path, &parsed.config);
    if (line != 0) {
        // A negative result means the file could not be read, and that format ignores the extra
        // line argument. A positive one is the line number, so 12 prints as "path:12: rejected
        // line".
        std::fprintf(stderr, line < 0 ? "%s: cannot read the file\n" : "%s:%d: rejected line\n",
                     path, line);
        return 1;
    }
    // Declared before the handle because locals are destroyed in reverse: the handle closes first,
    // while the virtual board, testbed and parsed arrays still exist.
    std::unique_ptr<UsbTestbed> testbed;
    std::shared_ptr<CameraBoard> board;
    if (emulated) {
        BoardProfile profile;
        profile.sensorAddr = static_cast<uint8_t>(parsed.config.i2c_addr);
        board = std::make_shared<CameraBoard>(profile);
        testbed = std::make_unique<UsbTestbed>();
        // The board must be plugged in before the open call below, which looks for one.
        testbed->plug(board);
    }
    OpenHandle open;
    QuorvexCfg cfg = Quorvex::usbSettingsOf(parsed.config);
    const int opened = Quorvex_autoopen(&open.handle, &cfg);
    if (opened != USB_CAMERA_OK) {
        std::fprintf(stderr, "no camera board opened (result 0x%X)\n", opened);
        return 1;
    }
    // Failed registrations don't end the run. The result is treated as a negated count, so -2
    // prints as "2 failed".
    const int failed =
        Quorvex_registerCtrls(open.handle, parsed.config.controls, parsed.config.control_count);
    std::printf("%u controls, %d failed\n", parsed.config.control_count, -failed);
    // Drops the requests logged during opening and registration, leaving only those caused by
    // setting the control.
    if (board != nullptr) board->clearControlLog();
    const int r = Quorvex_setCtrl(open.handle, name, value);
    std::printf("%s(%lld): %s\n", name, value, r == 0 ? "done" : "failed");
    // Listed even when setting failed, to show what was sent up to then.
    if (board != nullptr) listRequests(*board);
    return r == 0 ? 0 : 1;
}
