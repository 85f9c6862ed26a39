// Construction and destruction of the driver object, its parameters and switches, and the
// members of the exported interface that hand frame work to the frame assembler.
#include "usbcam/tq_usb_camera_lib.h"

#include <string>

#include "usbcam/controller.h"
#include "usbcam/failure_text.h"
#include "usbcam/usb_context.h"

using namespace Quorvex::usbcam;

UsbCameraLib::~UsbCameraLib() = default;

// Touches no USB resource.
TqUsbCameraLib::TqUsbCameraLib() { createController(); }

// Frees what the object still owns; the device is closed by close().
TqUsbCameraLib::~TqUsbCameraLib() = default;

// Copies the current parameters; cameraType and size stay as the caller had them.
int TqUsbCameraLib::getSensorCfg(QuorvexCfg *cfg) {
    const uint32_t cameraType = cfg->cameraType;
    const uint32_t size = cfg->size;
    *cfg = parameters;
    cfg->cameraType = cameraType;
    cfg->size = size;
    return USB_CAMERA_OK;
}

void TqUsbCameraLib::enableForceRead() { stream.forceRead = true; }

void TqUsbCameraLib::disableForceRead() { stream.forceRead = false; }

int TqUsbCameraLib::read(QuorvexOutData *&frame) { return assembler.read(frame); }

int TqUsbCameraLib::lentFrameNumber(unsigned int *number, int *afterUncountedLoss) const {
    if (assembler.available() == 0) return USB_CAMERA_READ_EMPTY_ERROR;
    *number = assembler.lentNumber();
    *afterUncountedLoss = assembler.lentAfterUncountedLoss() ? 1 : 0;
    return USB_CAMERA_OK;
}

int TqUsbCameraLib::del() { return assembler.del(); }

int TqUsbCameraLib::flush() { return assembler.flush(); }

// Number of unread frames, 0..5.
int TqUsbCameraLib::available() { return assembler.available(); }

// Sizes and allocates the six frame buffers and empties the ring.
int TqUsbCameraLib::InitVideoBuff() {
    const int r = assembler.allocate();
    if (r == USB_CAMERA_OK) return r;
    return fail(r, "the six frame buffers for " + decimal(parameters.width) + " x " +
                       decimal(parameters.height) + " images cannot be allocated");
}

unsigned int TqUsbCameraLib::USB_GetBufferSize(unsigned int n) {
    return assembler.roundedBufferSize(n);
}

int TqUsbCameraLib::DecodeFrameUseMarker(unsigned char *buffer, int length, unsigned int &frameFill,
                                         unsigned char &framesDone) {
    return assembler.decodeMarker(buffer, length, frameFill, framesDone);
}

int TqUsbCameraLib::DecodeFrameUseUVC(unsigned char *buffer, int length, unsigned int &frameFill,
                                      unsigned char &framesDone) {
    return assembler.decodePayload(buffer, length, frameFill, framesDone);
}

int TqUsbCameraLib::IsMarker(unsigned char *block) { return FrameAssembler::isMarker(block); }

void TqUsbCameraLib::AssignTimeStamp(unsigned char *block) { assembler.stampFromMarker(block); }

int TqUsbCameraLib::checkJPG(const unsigned int &length, unsigned char *data) {
    return FrameAssembler::jpegEnd(length, data);
}

void TqUsbCameraLib::FillImagePara(QuorvexCfg *record, unsigned char * /*block*/) {
    assembler.fillRecord(record);
}
