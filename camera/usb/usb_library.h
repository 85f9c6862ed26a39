// What the USB libraries offer beyond one camera: the camera boards on the bus, and where
// the driver library's and the configuration parser's messages go.
#pragma once

#include <string>
#include <vector>

#include "base/message_sink.h"

namespace Quorvex {

struct UsbBoard {
    int index;           // the index to open the board with
    std::string serial;  // as the camera shows it, "QRVX-0000-0001"
};

// The first twelve characters of a board's serial number, in groups of four.
std::string shownSerial(const unsigned char *serial);

// The boards that give their serial number, in the driver's index order; none when the bus
// cannot be listed. A board that does not answer (unplugged, in use) is left out.
std::vector<UsbBoard> scanUsbBoards();

// Sends the messages of the driver library and of the configuration parser to handler; null
// prints them as they always were.
void setUsbLibraryMessageHandler(MessageHandler handler, void *user);

}  // namespace Quorvex
