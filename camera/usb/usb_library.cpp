#include "camera/usb/usb_library.h"

#include <algorithm>

#include "config_parser/config_parser.h"
#include "usbcam/usb_camera_lib.h"

namespace Quorvex {
namespace {

constexpr size_t kShownSerial = 12;
// Room for boards plugged in between the scan that counts and the scan that fills the list.
constexpr int kLateBoards = 16;

// The driver's results: counts lie below its first failure code.
bool isCount(int result) { return result >= 0 && result < USB_CAMERA_DEVICE_ERROR; }

}  // namespace

std::string shownSerial(const unsigned char *serial) {
    std::string shown;
    for (size_t i = 0; i < kShownSerial; ++i) {
        if (i > 0 && i % 4 == 0) shown += '-';
        shown += static_cast<char>(serial[i]);
    }
    return shown;
}

std::vector<UsbBoard> scanUsbBoards() {
    const int counted = Quorvex_scan(nullptr);
    if (!isCount(counted) || counted == 0) return {};
    // The scan fills only the serial numbers it read whole: an entry left as zeros is a board
    // that did not answer.
    std::vector<QuorvexIndexinfo> entries(static_cast<size_t>(counted + kLateBoards),
                                          QuorvexIndexinfo{});
    const int found = Quorvex_scan(entries.data());
    if (!isCount(found)) return {};
    std::vector<UsbBoard> boards;
    for (size_t i = 0; i < std::min(entries.size(), static_cast<size_t>(found)); ++i) {
        const QuorvexIndexinfo &entry = entries[i];
        const bool answered = std::any_of(std::begin(entry.serial), std::end(entry.serial),
                                          [](uint8_t byte) { return byte != 0; });
        if (answered) boards.push_back({entry.index, shownSerial(entry.serial)});
    }
    return boards;
}

void setUsbLibraryMessageHandler(MessageHandler handler, void *user) {
    Quorvex_setMessageHandler(handler, user);
    quorvex_set_config_message_handler(handler, user);
}

}  // namespace Quorvex
