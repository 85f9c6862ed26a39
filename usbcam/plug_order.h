// The order in which the devices on the system's buses were plugged in.
#pragma once

#include <libusb.h>
#include <sys/types.h>

namespace Quorvex::usbcam {

// Sorts a device list into the order its devices were plugged in, as far as their addresses
// tell: bus by bus, and on each bus in the order the bus numbered them.
void putInPlugOrder(libusb_device **devices, ssize_t count);

}  // namespace Quorvex::usbcam
