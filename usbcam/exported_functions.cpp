// The exported Quorvex_* functions: each forwards to one operation of the driver object
// behind the opaque handle. A handle that is null, closed or never opened, and a null
// pointer where the operation needs one, give USB_CAMERA_DEVICE_ERROR.
#include <cstdio>
#include <memory>

#include "usbcam/live_drivers.h"
#include "usbcam/request_direction.h"
#include "usbcam/tq_usb_camera_lib.h"

using namespace Quorvex::usbcam;

namespace {

// Forwards to the live driver behind the handle when every required pointer is given.
template <typename Operation, typename... Pointers>
int forward(void *handle, Operation operation, const Pointers *...required) {
    // The fold over an empty pack is false, so a call that lists no pointers passes straight on to
    // the handle check. This test must come before the operation runs, because the lambdas below
    // dereference or hand on these pointers without looking.
    if (((required == nullptr) || ...)) return USB_CAMERA_DEVICE_ERROR;
    // The lease is a local, so it is held until the operation has returned. That is what lets
    // Quorvex_close on another thread wait with destroying the driver.
    const live_drivers::Lease driver = live_drivers::find(handle);
    if (driver.get() == nullptr) return USB_CAMERA_DEVICE_ERROR;
    return operation(*driver.get());
}

// A buffer is needed only when bytes are to go through it.
const void *bufferNeeded(const void *data, unsigned int length) {
    // Static, so its address stays valid after the return. forward only compares that address with
    // null; the operations capture the caller's own pointer, which may still be null when length
    // is 0. For example, null with length 0 passes, while null with length 4 gives
    // USB_CAMERA_DEVICE_ERROR.
    static const char kNothingToTransfer = 0;
    return length == 0 ? &kNothingToTransfer : data;
}

// Creates the driver object, stores its handle in *handle (whatever open then returns)
// and opens.
template <typename Open>
int createAndOpen(void **handle, Open open) {
    if (handle == nullptr) return USB_CAMERA_DEVICE_ERROR;
    auto created = std::make_unique<TqUsbCameraLib>();
    // Taken before the move below, which leaves created null; the object itself stays where it is
    // on the heap.
    TqUsbCameraLib &driver = *created;
    *handle = live_drivers::add(std::move(created));
    // The handle is already stored, so a failed open still leaves a live driver. The caller can
    // ask Quorvex_getLastFailure for the reason and must call Quorvex_close to get rid of the
    // object.
    return open(driver);
}

// Runs a scan on a driver that lives only for this call. It never enters live_drivers, so no
// handle exists for it and a scan needs no earlier open.
template <typename Scan>
int scanWithTemporaryDriver(Scan scan) {
    TqUsbCameraLib driver;
    return scan(driver);
}

}  // namespace

extern "C" {

int Quorvex_scan(QuorvexIndexinfo *list) {
    return scanWithTemporaryDriver([&](TqUsbCameraLib &d) { return d.scan(list); });
}

// Passes no index, which leaves the choice of board to the driver's one-argument open.
int Quorvex_autoopen(void **handle, QuorvexCfg *cfg) {
    return createAndOpen(handle, [&](TqUsbCameraLib &d) { return d.open(cfg); });
}

int Quorvex_open(void **handle, QuorvexCfg *cfg, unsigned int index) {
    return createAndOpen(handle, [&](TqUsbCameraLib &d) { return d.open(cfg, index); });
}

// Closes the device and destroys the driver object (once no other call still uses it). A
// null handle is nothing to close (0); a handle closed before or never opened is refused,
// and of two threads closing one handle only one closes it.
int Quorvex_close(void *handle) {
    if (handle == nullptr) return USB_CAMERA_OK;
    const live_drivers::Lease driver = live_drivers::take(handle);
    if (driver.get() == nullptr) return USB_CAMERA_DEVICE_ERROR;
    // The lease still holds the driver here, so the object outlives its own close(). The function
    // reports USB_CAMERA_OK whatever close() came to.
    driver.get()->close();
    return USB_CAMERA_OK;
}

int Quorvex_beginCaptureImage(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.beginCapture(); });
}

int Quorvex_captureImage(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.capture(); });
}

int Quorvex_captureImageTimeout(void *handle, int timeoutMs) {
    return forward(handle, [&](TqUsbCameraLib &d) { return d.captureWithin(timeoutMs); });
}

int Quorvex_endCaptureImage(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.endCapture(); });
}

// *frame is evaluated inside the lambda, which forward runs only after it has checked frame, so a
// null frame is refused and not dereferenced. When the handle is refused, *frame keeps its old
// value.
int Quorvex_readImage(void *handle, QuorvexOutData **frame) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.read(*frame); }, frame);
}

int Quorvex_del(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.del(); });
}

int Quorvex_flush(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.flush(); });
}

// The count and USB_CAMERA_DEVICE_ERROR for a refused handle come back through the same int, so a
// caller has to rule out the error code before using the result as a count.
int Quorvex_availableImage(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.available(); });
}

int Quorvex_writeSensorReg(void *handle, unsigned int reg, unsigned int value) {
    return forward(handle, [&](TqUsbCameraLib &d) { return d.writeSensorReg(reg, value); });
}

int Quorvex_readSensorReg(void *handle, unsigned int reg, unsigned int *value) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.readSensorReg(reg, value); }, value);
}

int Quorvex_getSensorCfg(void *handle, QuorvexCfg *cfg) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.getSensorCfg(cfg); }, cfg);
}

// addr, reg and value go on as full unsigned ints; neither this function nor the four writeReg
// variants below it checks or narrows them.
int Quorvex_writeReg_8_8(void *handle, unsigned int addr, unsigned int reg, unsigned int value) {
    return forward(handle, [&](TqUsbCameraLib &d) { return d.writeReg_8_8(addr, reg, value); });
}

int Quorvex_writeReg_8_16(void *handle, unsigned int addr, unsigned int reg, unsigned int value) {
    return forward(handle, [&](TqUsbCameraLib &d) { return d.writeReg_8_16(addr, reg, value); });
}

int Quorvex_writeReg_16_8(void *handle, unsigned int addr, unsigned int reg, unsigned int value) {
    return forward(handle, [&](TqUsbCameraLib &d) { return d.writeReg_16_8(addr, reg, value); });
}

int Quorvex_writeReg_16_16(void *handle, unsigned int addr, unsigned int reg, unsigned int value) {
    return forward(handle, [&](TqUsbCameraLib &d) { return d.writeReg_16_16(addr, reg, value); });
}

// Per firmware.h, 32-bit register access needs firmware 3.20 or later within major version 3: 788
// (3 x 256 + 20) qualifies, 787 (3.19) and 1024 (4.0) do not. No version is tested at this level.
int Quorvex_writeReg_16_32(void *handle, unsigned int addr, unsigned int reg, unsigned int value) {
    return forward(handle, [&](TqUsbCameraLib &d) { return d.writeReg_16_32(addr, reg, value); });
}

// Here and in the four readReg variants below, value is a required pointer. If it is null or the
// handle is refused, the driver is not called and *value is left as it was.
int Quorvex_readReg_8_8(void *handle, unsigned int addr, unsigned int reg, unsigned int *value) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.readReg_8_8(addr, reg, value); }, value);
}

int Quorvex_readReg_8_16(void *handle, unsigned int addr, unsigned int reg, unsigned int *value) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.readReg_8_16(addr, reg, value); }, value);
}

int Quorvex_readReg_16_8(void *handle, unsigned int addr, unsigned int reg, unsigned int *value) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.readReg_16_8(addr, reg, value); }, value);
}

int Quorvex_readReg_16_16(void *handle, unsigned int addr, unsigned int reg, unsigned int *value) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.readReg_16_16(addr, reg, value); }, value);
}

int Quorvex_readReg_16_32(void *handle, unsigned int addr, unsigned int reg, unsigned int *value) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.readReg_16_32(addr, reg, value); }, value);
}

// The transferred count of the two board-configuration requests is dropped.
int Quorvex_setboardConfig(void *handle, unsigned char request, unsigned short value,
                           unsigned short index, unsigned int length, unsigned char *data) {
    // Quorvex_VRCMD wants somewhere to put the count. Since it ends here, the caller learns the
    // outcome from the return code alone.
    unsigned int transferred = 0;
    return Quorvex_VRCMD(handle, request, directionByte(RequestDirection::HostToDevice), value,
                         index, length, data, &transferred);
}

int Quorvex_getboardConfig(void *handle, unsigned char request, unsigned short value,
                           unsigned short index, unsigned int length, unsigned char *data) {
    unsigned int transferred = 0;
    // The fixed direction makes data the destination, so it must have room for length bytes. The
    // null checks on handle and data happen in Quorvex_VRCMD.
    return Quorvex_VRCMD(handle, request, directionByte(RequestDirection::DeviceToHost), value,
                         index, length, data, &transferred);
}

void Quorvex_enableForceRead(void *handle) {
    // The comma expression gives the lambda the int that forward has to return. The result is then
    // discarded, so a refused handle goes unnoticed by the caller.
    forward(handle, [](TqUsbCameraLib &d) { return d.enableForceRead(), 0; });
}

void Quorvex_disableForceRead(void *handle) {
    forward(handle, [](TqUsbCameraLib &d) { return d.disableForceRead(), 0; });
}

// length is an unsigned char, so one call moves at most 255 bytes and longer data takes several
// calls.
int Quorvex_readUserData(void *handle, unsigned short offset, unsigned char length,
                         unsigned char *data) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.readUserData(offset, length, data); },
        bufferNeeded(data, length));
}

int Quorvex_writeUserData(void *handle, unsigned short offset, unsigned char length,
                          unsigned char *data) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.writeUserData(offset, length, data); },
        bufferNeeded(data, length));
}

int Quorvex_getSingleFrame(void *handle, QuorvexOutData **frame, int timeout) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.getSingleFrame(*frame, timeout); }, frame);
}

int Quorvex_softTrigger(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.softTrigger(); });
}

int Quorvex_setMode(void *handle, int mode) {
    return forward(handle, [&](TqUsbCameraLib &d) { return d.setMode(mode); });
}

// As with the count above, a refused handle answers through the same int as the readiness, so test
// for USB_CAMERA_DEVICE_ERROR first.
int Quorvex_isFrameReady(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.isFrameReady(); });
}

int Quorvex_getUsbType(void *handle, unsigned char *boardKind, unsigned char *linkSpeed) {
    return forward(handle, [&](TqUsbCameraLib &d) { return d.getUsbType(boardKind, linkSpeed); });
}

// count is a number of controls, not of bytes; with a count of 0, controls may be null.
int Quorvex_registerCtrls(void *handle, Control *controls, unsigned int count) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.registerCtrls(controls, count); },
        bufferNeeded(controls, count));
}

// The handle itself is the user pointer the script callbacks receive.
int Quorvex_setCtrl(void *handle, char const *name, long long value) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.setCtrl(name, value, handle); }, name);
}

int Quorvex_getLastFailure(void *handle, char *text, unsigned int size) {
    return forward(
        handle,
        [&](TqUsbCameraLib &d) {
            // snprintf cuts the text to size - 1 characters and always ends it: "unplugged" with
            // size 5 arrives as "unpl". The "%s" keeps a percent sign in the text from being read
            // as a format. The return value is 0 even when the text was cut.
            if (size > 0) std::snprintf(text, size, "%s", d.lastFailureText().c_str());
            return 0;
        },
        bufferNeeded(text, size));
}

int Quorvex_isUnplugged(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.boardUnplugged() ? 1 : 0; });
}

// Both result pointers are required. FrameAssembler keeps the number and the loss flag per ring
// slot and looks them up at the read index, which del() advances, so ask before Quorvex_del.
int Quorvex_readImageNumber(void *handle, unsigned int *number, int *afterUncountedLoss) {
    return forward(
        handle, [&](TqUsbCameraLib &d) { return d.lentFrameNumber(number, afterUncountedLoss); },
        number, afterUncountedLoss);
}

}  // extern "C"

int Quorvex_scan_old(unsigned int *positions, unsigned short vid) {
    // There is no handle and so no forward() to check the pointer; it is refused here before a
    // driver is built.
    if (positions == nullptr) return USB_CAMERA_DEVICE_ERROR;
    return scanWithTemporaryDriver([&](TqUsbCameraLib &d) { return d.scan(positions, vid); });
}

int Quorvex_shot(void *handle) {
    return forward(handle, [](TqUsbCameraLib &d) { return d.shot(); });
}

// The common path for control requests, also used by the two board-configuration functions.
// direction is the raw request byte, as directionByte() produces it, and data may be null only
// when length is 0.
int Quorvex_VRCMD(void *handle, unsigned char request, unsigned char direction,
                  unsigned short value, unsigned short index, unsigned int length,
                  unsigned char *data, unsigned int *transferred) {
    return forward(
        handle,
        [&](TqUsbCameraLib &d) {
            return d.SendVRCommand(request, direction, value, index, length, data, transferred);
        },
        bufferNeeded(data, length));
}
