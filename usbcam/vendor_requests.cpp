// The board's vendor-request protocol on endpoint 0: the request primitive, I2C register
// access in five widths, sensor registers by i2cMode, user data, and the status check.
#include <libusb.h>

#include <cstdio>
#include <string>

#include "usbcam/board_protocol.h"
#include "usbcam/failure_text.h"
#include "usbcam/firmware.h"
#include "usbcam/request_direction.h"
#include "usbcam/tq_usb_camera_lib.h"
#include "usbcam/usb_context.h"

using namespace Quorvex::usbcam;
using namespace Quorvex::usbcam::board;

namespace {

constexpr unsigned char kDirectionOut = directionByte(RequestDirection::HostToDevice);
constexpr unsigned char kDirectionIn = directionByte(RequestDirection::DeviceToHost);

constexpr unsigned char kVendorRequest = 0x40;
constexpr unsigned int kControlTimeoutMs = 1000;
constexpr unsigned int kMaxControlLength = 0xFFFF;
constexpr unsigned int kUserDataPiece = 32;
// Firmware releases above this one append an I2C status byte to register replies.
constexpr unsigned int kLastReleaseWithoutStatus = 23;

// wIndex of an 8-bit register number: the register in the high byte.
unsigned int narrowRegister(unsigned int reg) { return (reg & 0xFF) << 8; }
unsigned int wideRegister(unsigned int reg) { return reg & 0xFFFF; }

// "request 0xD7 (value 0x4600, index 0x0100)": a vendor request as a failure text names it.
std::string requestText(unsigned char request, unsigned short value, unsigned short index) {
    char text[48];
    std::snprintf(text, sizeof text, "request 0x%02X (value 0x%04X, index 0x%04X)", request, value,
                  index);
    return text;
}

unsigned int bigEndian(const unsigned char *bytes, int count) {
    unsigned int value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

// Sends one vendor control request. Refuses without an open device (nothing sent, count
// untouched) and refuses lengths that do not fit wLength, rather than send a request
// whose data stage disagrees with the caller's buffer. Reports the bytes the data stage
// actually moved as transferred (0 when the request failed); returns
// USB_CAMERA_TRANSFER_ERROR when libusb reports an error. A short transfer is no error.
int TqUsbCameraLib::SendVRCommand(unsigned char request, unsigned char direction,
                                  unsigned short value, unsigned short index, unsigned int length,
                                  unsigned char *data, unsigned int *transferred) {
    if (!deviceOpen || usbContext == nullptr || usbContext->handle == nullptr) {
        return fail(USB_CAMERA_DEVICE_ERROR, "no camera board is open");
    }
    if (length > kMaxControlLength) {
        if (transferred != nullptr) *transferred = 0;
        return fail(USB_CAMERA_TRANSFER_ERROR, board + ": " + requestText(request, value, index) +
                                                   " of " + decimal(length) +
                                                   " bytes does not fit a control transfer");
    }
    const int r =
        libusb_control_transfer(usbContext->handle, kVendorRequest | direction, request, value,
                                index, data, static_cast<uint16_t>(length), kControlTimeoutMs);
    if (transferred != nullptr) *transferred = r < 0 ? 0 : static_cast<unsigned int>(r);
    if (r >= 0) return USB_CAMERA_OK;
    return fail(USB_CAMERA_TRANSFER_ERROR,
                board + ": " + requestText(request, value, index) + " failed: " + usbErrorText(r));
}

// Reads `length` reply bytes of a register request addressed to I2C device `addr`.
int TqUsbCameraLib::readRegister(unsigned char request, unsigned int addr, unsigned int wIndex,
                                 unsigned char *reply, unsigned int length) {
    unsigned int transferred = 0;
    return SendVRCommand(request, kDirectionIn, static_cast<unsigned short>((addr & 0xFF) << 8),
                         static_cast<unsigned short>(wIndex), length, reply, &transferred);
}

// Writes a register value of `valueBytes` bytes, most significant byte first.
int TqUsbCameraLib::writeRegister(unsigned char request, unsigned int addr, unsigned int wIndex,
                                  unsigned int value, unsigned int valueBytes) {
    unsigned char payload[4];
    for (unsigned int i = 0; i < valueBytes; ++i) {
        payload[i] = static_cast<unsigned char>(value >> (8 * (valueBytes - 1 - i)));
    }
    unsigned int transferred = 0;
    return SendVRCommand(request, kDirectionOut, static_cast<unsigned short>((addr & 0xFF) << 8),
                         static_cast<unsigned short>(wIndex), valueBytes, payload, &transferred);
}

bool TqUsbCameraLib::firmwareReleaseChecksI2c() const {
    return (productRelease & 0xFFFF) > kLastReleaseWithoutStatus;
}

int TqUsbCameraLib::writeReg_8_8(unsigned int addr, unsigned int reg, unsigned int value) {
    return writeRegister(kRequestWrite8_8, addr, narrowRegister(reg), value, 1);
}

int TqUsbCameraLib::writeReg_8_16(unsigned int addr, unsigned int reg, unsigned int value) {
    return writeRegister(kRequestWrite8_16, addr, narrowRegister(reg), value, 2);
}

int TqUsbCameraLib::writeReg_16_8(unsigned int addr, unsigned int reg, unsigned int value) {
    return writeRegister(kRequestWrite16_8, addr, wideRegister(reg), value, 1);
}

int TqUsbCameraLib::writeReg_16_16(unsigned int addr, unsigned int reg, unsigned int value) {
    return writeRegister(kRequestWrite16_16, addr, wideRegister(reg), value, 2);
}

// Needs firmware 3.20 or later of major version 3; otherwise nothing is sent.
int TqUsbCameraLib::writeReg_16_32(unsigned int addr, unsigned int reg, unsigned int value) {
    if (!firmware320OrLater(deviceInfo.firmwareVersion)) return USB_CAMERA_NOT_SUPPORTED_ERROR;
    return writeRegister(kRequestWrite16_32, addr, wideRegister(reg), value, 4);
}

// On USB 3 boards the result is the board's I2C status byte (0 on success).
int TqUsbCameraLib::readReg_8_8(unsigned int addr, unsigned int reg, unsigned int *value) {
    unsigned char reply[2] = {};
    const int r = readRegister(kRequestRead8_8, addr, narrowRegister(reg), reply, sizeof reply);
    if (r != USB_CAMERA_OK) return r;
    *value = reply[0];
    return deviceInfo.boardKind == 3 ? reply[1] : 0;
}

int TqUsbCameraLib::readReg_8_16(unsigned int addr, unsigned int reg, unsigned int *value) {
    unsigned char reply[3] = {};
    const int r = readRegister(kRequestRead8_16, addr, narrowRegister(reg), reply, sizeof reply);
    if (r != USB_CAMERA_OK) return r;
    *value = bigEndian(reply, 2);
    return USB_CAMERA_OK;
}

int TqUsbCameraLib::readReg_16_8(unsigned int addr, unsigned int reg, unsigned int *value) {
    unsigned char reply[2] = {};
    const int r = readRegister(kRequestRead16_8, addr, wideRegister(reg), reply, sizeof reply);
    if (r != USB_CAMERA_OK) return r;
    *value = reply[0];
    return USB_CAMERA_OK;
}

int TqUsbCameraLib::readReg_16_16(unsigned int addr, unsigned int reg, unsigned int *value) {
    unsigned char reply[3] = {};
    const int r = readRegister(kRequestRead16_16, addr, wideRegister(reg), reply, sizeof reply);
    if (r != USB_CAMERA_OK) return r;
    *value = bigEndian(reply, 2);
    return USB_CAMERA_OK;
}

// Needs firmware 3.20 or later of major version 3; the result is the I2C status byte.
int TqUsbCameraLib::readReg_16_32(unsigned int addr, unsigned int reg, unsigned int *value) {
    if (!firmware320OrLater(deviceInfo.firmwareVersion)) return USB_CAMERA_NOT_SUPPORTED_ERROR;
    unsigned char reply[5] = {};
    const int r = readRegister(kRequestRead16_32, addr, wideRegister(reg), reply, sizeof reply);
    if (r != USB_CAMERA_OK) return r;
    *value = bigEndian(reply, 4);
    return reply[4];
}

namespace {

// Register access per i2cMode (I2C_MODE_8_8 .. I2C_MODE_16_32), in mode order.
using RegisterWrite = int (TqUsbCameraLib::*)(unsigned int, unsigned int, unsigned int);
using RegisterRead = int (TqUsbCameraLib::*)(unsigned int, unsigned int, unsigned int *);
constexpr RegisterWrite kSensorWrites[] = {
    &TqUsbCameraLib::writeReg_8_8, &TqUsbCameraLib::writeReg_8_16, &TqUsbCameraLib::writeReg_16_8,
    &TqUsbCameraLib::writeReg_16_16, &TqUsbCameraLib::writeReg_16_32};
constexpr RegisterRead kSensorReads[] = {
    &TqUsbCameraLib::readReg_8_8, &TqUsbCameraLib::readReg_8_16, &TqUsbCameraLib::readReg_16_8,
    &TqUsbCameraLib::readReg_16_16, &TqUsbCameraLib::readReg_16_32};
constexpr uint32_t kSensorModes = sizeof kSensorWrites / sizeof kSensorWrites[0];

}  // namespace

// Writes a sensor register in the widths of i2cMode; an unknown mode is a transfer error.
int TqUsbCameraLib::writeSensorReg(unsigned int reg, unsigned int value) {
    if (parameters.i2cMode >= kSensorModes) return USB_CAMERA_TRANSFER_ERROR;
    return (this->*kSensorWrites[parameters.i2cMode])(parameters.i2cAddr, reg, value);
}

// Reads a sensor register in the widths of i2cMode; an unknown mode is a transfer error.
int TqUsbCameraLib::readSensorReg(unsigned int reg, unsigned int *value) {
    if (parameters.i2cMode >= kSensorModes) return USB_CAMERA_TRANSFER_ERROR;
    return (this->*kSensorReads[parameters.i2cMode])(parameters.i2cAddr, reg, value);
}

namespace {

// The offset check comes first, then the piece length.
int checkUserDataRange(unsigned short offset, unsigned char length) {
    if (static_cast<unsigned int>(offset) + length > kUserDataSize) {
        return USB_CAMERA_USERDATA_ADDR_ERROR;
    }
    if (length > kUserDataPiece) return USB_CAMERA_USERDATA_LEN_ERROR;
    return USB_CAMERA_OK;
}

}  // namespace

int TqUsbCameraLib::readUserData(unsigned short offset, unsigned char length, unsigned char *data) {
    const int r = checkUserDataRange(offset, length);
    if (r != USB_CAMERA_OK) return r;
    unsigned int transferred = 0;
    return SendVRCommand(kRequestReadUserData, kDirectionIn,
                         static_cast<unsigned short>(kUserDataBase + offset),
                         static_cast<unsigned short>(length << 8), length, data, &transferred);
}

int TqUsbCameraLib::writeUserData(unsigned short offset, unsigned char length,
                                  unsigned char *data) {
    const int r = checkUserDataRange(offset, length);
    if (r != USB_CAMERA_OK) return r;
    unsigned int transferred = 0;
    return SendVRCommand(kRequestWriteUserData, kDirectionOut,
                         static_cast<unsigned short>(kUserDataBase + offset),
                         static_cast<unsigned short>(length << 8), length, data, &transferred);
}

// 16-bit register read whose reply carries the I2C status on newer firmware. A failed
// transfer leaves the value untouched.
int TqUsbCameraLib::readReg(unsigned int addr, unsigned int reg, unsigned int *value) {
    unsigned char reply[3] = {};
    const unsigned int length = firmwareReleaseChecksI2c() ? 3 : 2;
    unsigned int transferred = 0;
    const int r = SendVRCommand(kRequestRead16_16, kDirectionIn,
                                static_cast<unsigned short>(addr * 256 + reg),
                                static_cast<unsigned short>(reg), length, reply, &transferred);
    if (r == USB_CAMERA_OK) *value = bigEndian(reply, 2);
    return CheckI2cStatus(reply[2], r);
}

// Sends request 0xE1 (out) with wValue = addr x 256, wIndex = reg and a one-byte data stage
// holding 0; the value argument is not sent. That byte goes through CheckI2cStatus.
int TqUsbCameraLib::writeReg(unsigned int addr, unsigned int reg, unsigned int /*value*/) {
    unsigned char payload[1] = {0};
    unsigned int transferred = 0;
    const int r =
        SendVRCommand(kRequestWrite16_16, kDirectionOut, static_cast<unsigned short>(addr * 256),
                      static_cast<unsigned short>(reg), 1, payload, &transferred);
    return CheckI2cStatus(payload[0], r);
}

// Maps the board's I2C status codes 6, 7 and 10 on firmware releases above 23; otherwise
// returns the given result.
int TqUsbCameraLib::CheckI2cStatus(unsigned char status, unsigned int result) {
    if (firmwareReleaseChecksI2c()) {
        switch (status) {
            case 6:
                return USB_CAMERA_I2C_STATUS6_ERROR;
            case 7:
                return USB_CAMERA_I2C_STATUS7_ERROR;
            case 10:
                return USB_CAMERA_I2C_STATUS10_ERROR;
            default:
                break;
        }
    }
    return static_cast<int>(result);
}
