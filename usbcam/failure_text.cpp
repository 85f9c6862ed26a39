// Sentences that say why a USB operation failed, for the driver's last-failure text.
#include "usbcam/failure_text.h"

#include <libusb.h>

#include <cstdio>

#include "usbcam/usb_camera_lib.h"

namespace Quorvex::usbcam {

std::string boardName(libusb_device *device) {
    // Bus number and address are 8-bit in libusb, so each takes three digits and the text 30
    // characters plus the terminator. Bus 1, address 5 gives 001/005, padded like the device
    // nodes.
    char name[48];
    std::snprintf(name, sizeof name, "USB board /dev/bus/usb/%03u/%03u",
                  unsigned{libusb_get_bus_number(device)},
                  unsigned{libusb_get_device_address(device)});
    return name;
}

std::string decimal(unsigned long long value) {
    // The largest 64-bit value has 20 digits, which fits with the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%llu", value);
    return text;
}

std::string usbErrorText(int libusbError) {
    switch (libusbError) {
        case LIBUSB_ERROR_ACCESS:
            return "no permission to use it; a udev rule gives access, for example "
                   "/etc/udev/rules.d/99-quorvex.rules with SUBSYSTEM==\"usb\", "
                   "ATTRS{idVendor}==\"52cb\", MODE=\"0660\", GROUP=\"video\" (and the same for "
                   "04b4), then unplug and plug the board in again";
        case LIBUSB_ERROR_BUSY:
            return "busy: another program or camera object has it open";
        case LIBUSB_ERROR_NO_DEVICE:
            return "unplugged";
        case LIBUSB_ERROR_TIMEOUT:
            return "no answer from the board in time";
        case LIBUSB_ERROR_PIPE:
            return "the board refused the request (stall)";
        default:
            // libusb_strerror returns constant text even for codes it does not know, so the string
            // is not built from null.
            return libusb_strerror(libusbError);
    }
}

// Transfer statuses are a separate enum from the error codes above: a stall is
// LIBUSB_TRANSFER_STALL (4) here but LIBUSB_ERROR_PIPE (-9) there, so the two functions are not
// interchangeable.
std::string transferStatusText(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_NO_DEVICE:
            return "unplugged";
        case LIBUSB_TRANSFER_STALL:
            return "the image endpoint stalled";
        case LIBUSB_TRANSFER_OVERFLOW:
            return "the board sent more image data than asked for";
        case LIBUSB_TRANSFER_TIMED_OUT:
            return "no image data in time";
        // Also catches cancelled and even completed transfers, so call this only for a failed one.
        default:
            return "an image transfer failed";
    }
}

std::string streamErrorText(int error) {
    switch (error) {
        case USB_CAMERA_DATA_LEN_ERROR:
            return "a frame of the wrong length came (image data was lost on the way)";
        case USB_CAMERA_FRAME_INDEX_ERROR:
            return "frames were lost on the way (their sequence numbers skip)";
        case USB_CAMERA_JPEG_MARKER_ERROR:
            return "a JPEG frame came without its start or end marker";
        default:
            return "the image stream could not be decoded (error " + decimal(error) + ")";
    }
}

}  // namespace Quorvex::usbcam
