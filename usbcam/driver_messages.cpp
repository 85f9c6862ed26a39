/*
 * Keeps the library's one MessageSink, built on first use, which driver messages and
 * Quorvex_setMessageHandler share.
 */
#include "usbcam/driver_messages.h"

#include "usbcam/usb_camera_lib.h"

namespace Quorvex::usbcam {

MessageSink &driverMessages() {
    static MessageSink sink;
    return sink;
}

}  // namespace Quorvex::usbcam

void Quorvex_setMessageHandler(QuorvexMessageHandler handler, void *user) {
    Quorvex::usbcam::driverMessages().setHandler(handler, user);
}
