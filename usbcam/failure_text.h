// Sentences that say why a USB operation failed, for the driver's last-failure text.
#pragma once

#include <string>

typedef struct libusb_device libusb_device;

namespace Quorvex::usbcam {

// "USB board /dev/bus/usb/BBB/DDD": the node a user can look at (and give access to).
std::string boardName(libusb_device *device);
// What a libusb error code means for the board, with what to do where there is something.
std::string usbErrorText(int libusbError);
// A number in decimal (std::to_string would export its helper templates from the library).
std::string decimal(unsigned long long value);
// What a failed bulk transfer's status means ("unplugged", "stalled", ...).
std::string transferStatusText(int status);
// What a decoder's error code says about the image stream.
std::string streamErrorText(int error);

}  // namespace Quorvex::usbcam
