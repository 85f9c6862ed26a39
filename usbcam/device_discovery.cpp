// Finding camera boards on the bus, opening one (context, camera parameters, device
// information, board controller detection), the board type, and closing.
#include <libusb.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "usbcam/board_protocol.h"
#include "usbcam/driver_messages.h"
#include "usbcam/failure_text.h"
#include "usbcam/firmware.h"
#include "usbcam/request_direction.h"
#include "usbcam/tq_usb_camera_lib.h"
#include "usbcam/usb_context.h"

using namespace Quorvex::usbcam;
using namespace Quorvex::usbcam::board;

// The public header names the controller's address for callers of the register functions, and
// sizes the serial number in its records.
static_assert(BOARD_CONTROLLER_ADDR == kControllerAddress);
static_assert(sizeof QuorvexIndexinfo{}.serial == kSerialLength);

namespace {

constexpr useconds_t kSyncPauseUs = 100000;
constexpr unsigned int kMaxDimension = 65535;
constexpr unsigned int kMaxTransferLevel = 128;
constexpr unsigned int kControllerIdVersion = 34;
constexpr uint32_t kQualifyingControllerId = 21605;

constexpr const char *kNoDeviceList = "the system's list of USB devices cannot be read";
constexpr const char *kNoDescriptor = ": its device descriptor cannot be read";

// The vendors open looks for, as lsusb shows them.
std::string vendorsLookedFor(uint16_t filter) {
    char text[32];
    if (filter == 0) {
        std::snprintf(text, sizeof text, "USB vendor %04x or %04x", kVendorId, kChipVendorId);
        return text;
    }
    std::snprintf(text, sizeof text, "USB vendor %04x", filter);
    return text;
}

// Vendor filter of open: 0 accepts the known vendors, anything else only itself.
bool isCandidate(uint16_t vendorId, uint16_t filter) {
    return filter == 0 ? isKnownVendor(vendorId) : vendorId == filter;
}

// The first bulk IN endpoint of interface 0, `otherwise` when the descriptors do not tell: a
// USB device controller may give the image endpoint another number than the boards' own.
unsigned char firstBulkIn(libusb_device *device, unsigned char otherwise) {
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS) return otherwise;
    unsigned char found = otherwise;
    if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor &interface = config->interface[0].altsetting[0];
        for (int e = 0; e < interface.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor &endpoint = interface.endpoint[e];
            if ((endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 &&
                (endpoint.bmAttributes & 3) == LIBUSB_TRANSFER_TYPE_BULK) {
                found = endpoint.bEndpointAddress;
                break;
            }
        }
    }
    libusb_free_config_descriptor(config);
    return found;
}

bool superSpeedOrFaster(libusb_device_handle *handle) {
    return libusb_get_device_speed(libusb_get_device(handle)) >= LIBUSB_SPEED_SUPER;
}

}  // namespace

// Lists the known boards with their serial numbers (list may be null: count only); an
// entry whose board cannot be opened or does not give its serial keeps the caller's bytes.
// Returns the count or USB_CAMERA_DEVICE_ERROR when a descriptor cannot be read.
int TqUsbCameraLib::scan(QuorvexIndexinfo *list) {
    usbContext = std::make_unique<UsbContext>();
    int result = 0;
    {
        const LibusbContext libusb;
        const DeviceList devices(libusb);
        for (ssize_t i = 0; i < devices.count; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(devices.devices[i], &descriptor) != 0) {
                result = USB_CAMERA_DEVICE_ERROR;
                break;
            }
            if (!isKnownVendor(descriptor.idVendor)) continue;
            if (list != nullptr) {
                QuorvexIndexinfo &entry = list[result];
                libusb_device_handle *handle = nullptr;
                if (libusb_open(devices.devices[i], &handle) == 0) {
                    deviceOpen = true;
                    usbContext->handle = handle;
                    // Only a whole serial number goes into the entry.
                    uint8_t serial[kSerialLength];
                    if (readUserData(kSerialOffset, kSerialLength, serial) == USB_CAMERA_OK) {
                        std::memcpy(entry.serial, serial, sizeof serial);
                    }
                    usbContext->closeHandle();
                }
                entry.index = static_cast<uint8_t>(result);
            }
            ++result;
        }
        deviceOpen = false;
    }
    usbContext.reset();
    return result;
}

// Fills positions with the 1-based list positions of the devices of vendor `vid`.
// Returns their count or USB_CAMERA_DEVICE_ERROR when a descriptor cannot be read.
int TqUsbCameraLib::scan(unsigned int *positions, unsigned short vid) {
    const LibusbContext libusb;
    const DeviceList devices(libusb);
    int count = 0;
    for (ssize_t i = 0; i < devices.count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(devices.devices[i], &descriptor) != 0) {
            return USB_CAMERA_DEVICE_ERROR;
        }
        if (descriptor.idVendor == vid) positions[count++] = static_cast<unsigned int>(i + 1);
    }
    return count;
}

// Opens the first candidate that can be opened, claimed and set up: a board in use by
// another program or driver object is passed over. Returns 0, the failure of the last
// candidate tried, USB_CAMERA_DEVICE_ERROR (none opened) or USB_CAMERA_DEVICE_LIST_ERROR;
// the last failure text says why.
int TqUsbCameraLib::open(QuorvexCfg *cfg) {
    if (cfg == nullptr) return fail(USB_CAMERA_DEVICE_ERROR, "no camera configuration given");
    if (libusb == nullptr) libusb = std::make_unique<LibusbContext>();
    const DeviceList devices(*libusb);
    if (devices.count < 0) return fail(USB_CAMERA_DEVICE_LIST_ERROR, kNoDeviceList);
    // The caller's filter, taken before open writes vendor ids back into the record.
    const uint16_t filter = cfg->vid;
    int result =
        fail(USB_CAMERA_DEVICE_ERROR, "no camera board found (" + vendorsLookedFor(filter) + ")");
    for (ssize_t i = 0; i < devices.count; ++i) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(devices.devices[i], &descriptor) != 0) {
            return fail(USB_CAMERA_DEVICE_ERROR, boardName(devices.devices[i]) + kNoDescriptor);
        }
        if (!isCandidate(descriptor.idVendor, filter)) continue;
        libusb_device_handle *handle = openAndClaim(devices.devices[i]);
        if (handle == nullptr) continue;
        cfg->vid = descriptor.idVendor;
        deviceOpen = true;
        result = setupDeviceContext(handle, cfg);
        if (result == USB_CAMERA_OK) result = setupCameraParameters(cfg);
        if (result == USB_CAMERA_OK) result = InitVideoBuff();
        if (result == USB_CAMERA_OK) break;
        releaseDevice();
    }
    return result;
}

// Opens and claims the candidate with this index. When the camera parameters or the frame
// buffers fail, the device stays open until close.
int TqUsbCameraLib::open(QuorvexCfg *cfg, unsigned int index) {
    if (cfg == nullptr) return fail(USB_CAMERA_DEVICE_ERROR, "no camera configuration given");
    if (libusb == nullptr) libusb = std::make_unique<LibusbContext>();
    libusb_device_handle *handle = nullptr;
    {
        const DeviceList devices(*libusb);
        if (devices.count < 0) return fail(USB_CAMERA_DEVICE_LIST_ERROR, kNoDeviceList);
        unsigned int candidates = 0;
        for (ssize_t i = 0; i < devices.count; ++i) {
            libusb_device_descriptor descriptor;
            if (libusb_get_device_descriptor(devices.devices[i], &descriptor) != 0) {
                return fail(USB_CAMERA_DEVICE_ERROR, boardName(devices.devices[i]) + kNoDescriptor);
            }
            if (!isCandidate(descriptor.idVendor, cfg->vid)) continue;
            if (candidates++ != index) continue;
            handle = openAndClaim(devices.devices[i]);
            if (handle == nullptr) return USB_CAMERA_DEVICE_ERROR;
            cfg->vid = descriptor.idVendor;
            deviceOpen = true;
            break;
        }
        if (!deviceOpen && candidates == 0) {
            return fail(USB_CAMERA_DEVICE_ERROR,
                        "no camera board found (" + vendorsLookedFor(cfg->vid) + ")");
        }
        if (!deviceOpen) {
            return fail(USB_CAMERA_DEVICE_ERROR, "no camera board at index " + decimal(index) +
                                                     " (" + decimal(candidates) + " found, " +
                                                     vendorsLookedFor(cfg->vid) + ")");
        }
    }
    const int r = setupDeviceContext(handle, cfg);
    if (r != USB_CAMERA_OK) return r;
    const int parameters = setupCameraParameters(cfg);
    if (parameters != USB_CAMERA_OK) return parameters;
    return InitVideoBuff();
}

// Opens the device and claims its interface for this object alone, as the kernel grants
// it to one open file at a time; null when either fails (the reason is recorded).
libusb_device_handle *TqUsbCameraLib::openAndClaim(libusb_device *device) {
    board = boardName(device);
    libusb_device_handle *handle = nullptr;
    int r = libusb_open(device, &handle);
    if (r == LIBUSB_SUCCESS) {
        r = libusb_claim_interface(handle, 0);
        if (r != LIBUSB_SUCCESS) libusb_close(handle);
    }
    if (r == LIBUSB_SUCCESS) return handle;
    fail(USB_CAMERA_DEVICE_ERROR, board + ": " + usbErrorText(r));
    return nullptr;
}

int TqUsbCameraLib::fail(int code, std::string why) {
    lastFailure = std::move(why);
    return code;
}

// Takes over the handle, learns the device's identity and board type (written into the
// record's usbType) and synchronises the board clock three times.
int TqUsbCameraLib::setupDeviceContext(libusb_device_handle *handle, QuorvexCfg *cfg) {
    stream.bufferGranularity = 1024;
    transferSize = 0x20000;
    usbContext = std::make_unique<UsbContext>(handle);
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(libusb_get_device(handle), &descriptor) != 0) {
        return fail(USB_CAMERA_DEVICE_ERROR, board + kNoDescriptor);
    }
    bulkInEndpoint = firstBulkIn(libusb_get_device(handle), kBulkInEndpoint);
    vendorId = descriptor.idVendor;
    productId = descriptor.idProduct;
    productRelease = productId * 65536 + descriptor.bcdDevice;
    if (isUsb2Product(productId)) {
        parameters.usbType = USB_TYPE_USB2;
    } else if (isUsb3Product(productId)) {
        parameters.usbType = superSpeedOrFaster(handle) ? USB_TYPE_USB3 : USB_TYPE_USB3_ON_USB2;
    } else {
        parameters.usbType = USB_TYPE_OTHER;
    }
    cfg->usbType = parameters.usbType;
    syncTimer(true);
    usleep(kSyncPauseUs);
    syncTimer(true);
    usleep(kSyncPauseUs);
    syncTimer(true);
    return USB_CAMERA_OK;
}

// Checks and takes over the caller's record, then reads the device information. 32-bit
// sensor registers need firmware 3.20 or later of major version 3.
int TqUsbCameraLib::setupCameraParameters(QuorvexCfg *cfg) {
    if (cfg->width < 1 || cfg->width > kMaxDimension || cfg->height < 1 ||
        cfg->height > kMaxDimension || (cfg->pixelBytes != 1 && cfg->pixelBytes != 2) ||
        cfg->transferLevel > kMaxTransferLevel) {
        return fail(USB_CAMERA_CONFIG_ERROR, "camera configuration out of range: width " +
                                                 decimal(cfg->width) + ", height " +
                                                 decimal(cfg->height) + ", pixel bytes " +
                                                 decimal(cfg->pixelBytes) + ", transfer level " +
                                                 decimal(cfg->transferLevel));
    }
    parameters.cameraType = cfg->cameraType;
    parameters.width = cfg->width;
    parameters.height = cfg->height;
    parameters.pixelBytes = cfg->pixelBytes;
    parameters.pixelBits = cfg->pixelBits;
    parameters.i2cMode = cfg->i2cMode;
    parameters.formatMode = cfg->formatMode;
    parameters.i2cAddr = cfg->i2cAddr;
    parameters.vid = cfg->vid;
    parameters.transferLevel = cfg->transferLevel;
    readDeviceInfo();
    if (firmware320OrLater(deviceInfo.firmwareVersion) || parameters.i2cMode != I2C_MODE_16_32) {
        return USB_CAMERA_OK;
    }
    return fail(USB_CAMERA_NOT_SUPPORTED_ERROR,
                board + ": 32-bit sensor registers need board firmware 3.20 or later");
}

// Fills deviceInfo; failed reads leave their fields 0.
void TqUsbCameraLib::readDeviceInfo() {
    deviceInfo = DeviceInfo{};
    deviceInfo.cpldPresent = detectBoardController();
    if (deviceInfo.cpldPresent != 0) {
        readReg_8_8(BOARD_CONTROLLER_ADDR, kControllerVersionReg, &deviceInfo.cpldVersion);
        if (deviceInfo.cpldVersion > kControllerIdVersion) {
            for (unsigned int i = 0; i < 3; ++i) {
                readReg_8_8(BOARD_CONTROLLER_ADDR, kControllerIdReg + i, &deviceInfo.cpldId[i]);
            }
        }
    }
    unsigned char version[2] = {};
    unsigned int transferred = 0;
    if (SendVRCommand(kRequestFirmwareVersion, directionByte(RequestDirection::DeviceToHost), 0, 0,
                      sizeof version, version, &transferred) == USB_CAMERA_OK) {
        deviceInfo.firmwareVersion = version[0] * 256u + version[1];
    }
    unsigned char boardKind = 0;
    unsigned char linkSpeed = 0;
    getUsbType(&boardKind, &linkSpeed);
    deviceInfo.boardKind = boardKind;
    deviceInfo.linkSpeed = linkSpeed;
    deviceInfo.vendorId = vendorId;
    deviceInfo.productId = productId;
    stream.boardStamps = boardStampsQualify();
}

// Marker blocks carry the board's time from firmware 3.20 on, with a board controller whose
// identification is above 21605.
bool TqUsbCameraLib::boardStampsQualify() const {
    const uint32_t id =
        deviceInfo.cpldId[0] * 1000 + deviceInfo.cpldId[1] * 100 + deviceInfo.cpldId[2];
    return firmware320OrLater(deviceInfo.firmwareVersion) && id > kQualifyingControllerId;
}

// The controller is present when its scratch register keeps a new value; the old value
// is then written back. Returns 1 when present, else 0.
uint8_t TqUsbCameraLib::detectBoardController() {
    unsigned int kept = 0;
    readReg_8_8(BOARD_CONTROLLER_ADDR, kControllerScratchReg, &kept);
    // Process-wide: reseeds the C library's generator for every caller of rand().
    std::srand(static_cast<unsigned int>(std::time(nullptr)));
    unsigned int drawn = 0;
    do {
        drawn = static_cast<unsigned int>(std::rand() % 255);
    } while (drawn == kept);
    writeReg_8_8(BOARD_CONTROLLER_ADDR, kControllerScratchReg, drawn);
    // A read that fails leaves `readBack` unequal to the drawn value: no controller.
    unsigned int readBack = kept;
    readReg_8_8(BOARD_CONTROLLER_ADDR, kControllerScratchReg, &readBack);
    if (readBack != drawn) return 0;
    writeReg_8_8(BOARD_CONTROLLER_ADDR, kControllerScratchReg, kept);
    return 1;
}

// boardKind: 2 for USB 2 boards, 3 for USB 3 boards, else 1; linkSpeed: 3 on SuperSpeed
// or faster, else 2. Without an open device both are 0 and the result is
// USB_CAMERA_DEVICE_ERROR.
int TqUsbCameraLib::getUsbType(unsigned char *boardKind, unsigned char *linkSpeed) {
    const bool open = deviceOpen && usbContext != nullptr && usbContext->handle != nullptr;
    unsigned char kind = 0;
    unsigned char speed = 0;
    if (open) {
        kind = isUsb2Product(productId) ? 2 : isUsb3Product(productId) ? 3 : 1;
        speed = superSpeedOrFaster(usbContext->handle) ? 3 : 2;
    }
    if (boardKind != nullptr) *boardKind = kind;
    if (linkSpeed != nullptr) *linkSpeed = speed;
    return open ? USB_CAMERA_OK : USB_CAMERA_DEVICE_ERROR;
}

// Gives up the device handle and its context (a candidate that failed to set up).
void TqUsbCameraLib::releaseDevice() {
    usbContext.reset();
    deviceOpen = false;
}

// Ends a running capture, tells the board controller, releases the device, the frame
// buffers and this object's libusb context. Returns 0.
int TqUsbCameraLib::close() {
    if (deviceOpen) {
        if (streaming || oneShotArmed) endCapture();
        writeReg_8_8(BOARD_CONTROLLER_ADDR, kControllerCloseReg, 0x0F);
        libusb_release_interface(usbContext->handle, 0);
        releaseDevice();
        engine.release();
    }
    assembler.release();
    streaming = false;
    streamStopped = true;
    oneShotArmed = false;
    libusb.reset();
    return USB_CAMERA_OK;
}

libusb_context *TqUsbCameraLib::eventContext() const {
    return libusb != nullptr ? libusb->context : nullptr;
}

void printUSBVersion(unsigned short bcd) {
    char text[32];
    std::snprintf(text, sizeof text, "usb version:%d.%d", bcd / 256, (bcd / 16) % 16);
    sayDriverMessage(Quorvex::MessageLevel::Info, stdout, text);
}
