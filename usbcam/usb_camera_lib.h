// Public interface of libQuorvexLib: records, constants, result codes, the driver interface
// UsbCameraLib and the exported Quorvex_* functions over an opaque handle.
//
// Names fixed by what the SDK exports: they keep their spelling even where it is not the
// house style (root namespace Quorvex, constants kCamelCase), and are never renamed.
// - This header: every name in it (C and C++ symbols of libQuorvexLib, checked against
//   tests/usbcam/exported_symbols.txt); they stay in the global namespace.
// - usbcam/tq_usb_camera_lib.h: the class TqUsbCameraLib and its public members.
// - usbcam/controller.h, config_parser/config_parser.h: the script controller's and the
//   parser's C functions and records.
// - camera/: the classes QuorvexTOFCamera, QuorvexTOFSensor, QuorvexTOFCSISensor,
//   QuorvexTOFUSBSensor, RawData, DepthData, the methods the Python module binds, and the
//   constants PHASE_COUNT, PHASE_BYTES, CSI_BUFFER_COUNT (base/geometry.h).
// - usbcam/frame_assembler.h: MARKER_BLOCK_SIZE, PAYLOAD_SIZE, PAYLOAD_DATA_OFFSET.
// - python/module.cpp, python/QuorvexDepthCamera.pyi, emulator/python: the module names
//   QuorvexDepthCamera and QuorvexEmulator and every Python name they define.
#pragma once

#include <cstdint>

// A configuration file's script controls (Control) and the message handler's type.
#include "config_parser/config_parser.h"

#define QUORVEX_EXPORT __attribute__((visibility("default")))

// Board and link type, written into QuorvexCfg::usbType by open.
enum : uint8_t {
    USB_TYPE_OTHER = 1,         // product id not one of the known boards
    USB_TYPE_USB2 = 2,          // USB 2 board (product 0x52CB or 0x02F1)
    USB_TYPE_USB3 = 3,          // USB 3 board (product 0x03F1 or 0x03F2) on a SuperSpeed link
    USB_TYPE_USB3_ON_USB2 = 4,  // USB 3 board on a high-speed or slower link
};

// Register address and value widths of the image sensor (QuorvexCfg::i2cMode).
enum : uint32_t {
    I2C_MODE_8_8 = 0,
    I2C_MODE_8_16 = 1,
    I2C_MODE_16_8 = 2,
    I2C_MODE_16_16 = 3,
    I2C_MODE_16_32 = 4,
};

// I2C address of the board controller present on some boards.
enum : uint32_t { BOARD_CONTROLLER_ADDR = 0x46 };

// Results: 0 is success, failures lie in 0xFF01..0xFF71; counts are returned below 0xFF00.
enum : int {
    USB_CAMERA_OK = 0x0000,
    USB_CAMERA_DEVICE_ERROR = 0xFF01,
    USB_CAMERA_TRANSFER_ERROR = 0xFF03,
    USB_CAMERA_BUFFER_ERROR = 0xFF05,
    USB_CAMERA_DEVICE_LIST_ERROR = 0xFF06,
    USB_CAMERA_I2C_STATUS6_ERROR = 0xFF0B,
    USB_CAMERA_I2C_STATUS7_ERROR = 0xFF0C,
    USB_CAMERA_I2C_STATUS10_ERROR = 0xFF0D,
    USB_CAMERA_CAPTURE_ERROR = 0xFF20,
    USB_CAMERA_JPEG_MARKER_ERROR = 0xFF22,
    USB_CAMERA_DATA_LEN_ERROR = 0xFF24,
    USB_CAMERA_FRAME_INDEX_ERROR = 0xFF25,
    USB_CAMERA_TIMEOUT_ERROR = 0xFF26,
    USB_CAMERA_READ_EMPTY_ERROR = 0xFF30,
    USB_CAMERA_DEL_EMPTY_ERROR = 0xFF31,
    USB_CAMERA_CONFIG_ERROR = 0xFF51,
    USB_CAMERA_USERDATA_ADDR_ERROR = 0xFF61,
    USB_CAMERA_USERDATA_LEN_ERROR = 0xFF62,
    USB_CAMERA_NOT_SUPPORTED_ERROR = 0xFF71,
};

// Camera configuration: filled by the caller before open; open writes vid and usbType back.
// Every frame record carries a copy with the values of the open device.
struct QuorvexCfg {
    uint32_t cameraType;     // caller's tag, not interpreted
    uint16_t vid;            // 0: accept 0x52CB and 0x04B4; else only this vendor id
    uint32_t width;          // 1..65535
    uint32_t height;         // 1..65535
    uint8_t pixelBytes;      // 1 or 2
    uint8_t pixelBits;       // sensor bit depth, passed through
    uint32_t i2cAddr;        // sensor I2C address (low 8 bits are sent)
    uint32_t size;           // frame records: image bytes delivered
    uint8_t usbType;         // USB_TYPE_*
    uint32_t i2cMode;        // I2C_MODE_*
    uint32_t formatMode;     // image format: frame buffer sizing and decoding
    uint32_t transferLevel;  // 0: default bulk transfer length, else transferLevel x 2048 bytes
};

// One frame lent by the driver's ring; data stays the driver's until the frame is released.
struct QuorvexOutData {
    QuorvexCfg cfg;
    uint64_t timestamp;
    uint8_t *data;
};

// One entry of Quorvex_scan's device list; entries follow each other every 17 bytes.
#pragma pack(push, 1)
struct QuorvexIndexinfo {
    uint8_t index;       // index to pass to Quorvex_open
    uint8_t serial[16];  // board serial number (user data bytes 1008..1023)
};
#pragma pack(pop)
static_assert(sizeof(QuorvexIndexinfo) == 17, "device list entries are 17 bytes apart");

// The driver interface. The order of the operations is part of the exported class
// interface; the destructor is declared last so that it follows them in the vtable.
class QUORVEX_EXPORT UsbCameraLib {
  public:
    virtual int open(QuorvexCfg *cfg) = 0;
    virtual int close() = 0;
    virtual int capture() = 0;
    virtual int read(QuorvexOutData *&frame) = 0;
    virtual int del() = 0;
    virtual int flush() = 0;
    virtual int available() = 0;
    virtual int writeSensorReg(unsigned int reg, unsigned int value) = 0;
    virtual int readSensorReg(unsigned int reg, unsigned int *value) = 0;
    virtual int getSensorCfg(QuorvexCfg *cfg) = 0;
    virtual int scan(unsigned int *positions, unsigned short vid) = 0;
    virtual int scan(QuorvexIndexinfo *list) = 0;
    virtual int open(QuorvexCfg *cfg, unsigned int index) = 0;
    virtual int beginCapture() = 0;
    virtual int endCapture() = 0;
    virtual int shot() = 0;
    virtual int writeReg_8_8(unsigned int addr, unsigned int reg, unsigned int value) = 0;
    virtual int readReg_8_8(unsigned int addr, unsigned int reg, unsigned int *value) = 0;
    virtual int writeReg_8_16(unsigned int addr, unsigned int reg, unsigned int value) = 0;
    virtual int readReg_8_16(unsigned int addr, unsigned int reg, unsigned int *value) = 0;
    virtual int writeReg_16_8(unsigned int addr, unsigned int reg, unsigned int value) = 0;
    virtual int readReg_16_8(unsigned int addr, unsigned int reg, unsigned int *value) = 0;
    virtual int writeReg_16_16(unsigned int addr, unsigned int reg, unsigned int value) = 0;
    virtual int readReg_16_16(unsigned int addr, unsigned int reg, unsigned int *value) = 0;
    virtual int writeReg_16_32(unsigned int addr, unsigned int reg, unsigned int value) = 0;
    virtual int readReg_16_32(unsigned int addr, unsigned int reg, unsigned int *value) = 0;
    virtual int SendVRCommand(unsigned char request, unsigned char direction, unsigned short value,
                              unsigned short index, unsigned int length, unsigned char *data,
                              unsigned int *transferred) = 0;
    virtual void enableForceRead() = 0;
    virtual void disableForceRead() = 0;
    virtual int readUserData(unsigned short offset, unsigned char length, unsigned char *data) = 0;
    virtual int writeUserData(unsigned short offset, unsigned char length, unsigned char *data) = 0;
    virtual int softTrigger() = 0;
    virtual int isFrameReady() = 0;
    virtual int getSingleFrame(QuorvexOutData *&frame, int timeout) = 0;
    virtual int setMode(int mode) = 0;
    virtual int getUsbType(unsigned char *boardKind, unsigned char *linkSpeed) = 0;
    virtual int registerCtrls(Control *controls, unsigned int count) = 0;
    virtual int setCtrl(char const *name, long long value, void *user) = 0;
    virtual ~UsbCameraLib();
};

// Exported functions. A handle comes from Quorvex_open or Quorvex_autoopen and goes to
// Quorvex_close; it names its driver object without being its address, and is never handed
// out again once closed. A handle that is null, already closed or never opened gives
// USB_CAMERA_DEVICE_ERROR (void functions do nothing; closing a null handle gives 0), and so
// does a null pointer where a function needs one (a buffer only when bytes are to pass).
extern "C" {
QUORVEX_EXPORT int Quorvex_scan(QuorvexIndexinfo *list);
QUORVEX_EXPORT int Quorvex_autoopen(void **handle, QuorvexCfg *cfg);
QUORVEX_EXPORT int Quorvex_open(void **handle, QuorvexCfg *cfg, unsigned int index);
QUORVEX_EXPORT int Quorvex_close(void *handle);
QUORVEX_EXPORT int Quorvex_beginCaptureImage(void *handle);
QUORVEX_EXPORT int Quorvex_captureImage(void *handle);
// Quorvex_captureImage that waits at most timeoutMs for data (negative: as long as it
// takes) and returns 0 when no frame was finished by then; the frame under assembly is kept.
QUORVEX_EXPORT int Quorvex_captureImageTimeout(void *handle, int timeoutMs);
QUORVEX_EXPORT int Quorvex_endCaptureImage(void *handle);
QUORVEX_EXPORT int Quorvex_readImage(void *handle, QuorvexOutData **frame);
QUORVEX_EXPORT int Quorvex_del(void *handle);
QUORVEX_EXPORT int Quorvex_flush(void *handle);
QUORVEX_EXPORT int Quorvex_availableImage(void *handle);
QUORVEX_EXPORT int Quorvex_writeSensorReg(void *handle, unsigned int reg, unsigned int value);
QUORVEX_EXPORT int Quorvex_readSensorReg(void *handle, unsigned int reg, unsigned int *value);
QUORVEX_EXPORT int Quorvex_getSensorCfg(void *handle, QuorvexCfg *cfg);
QUORVEX_EXPORT int Quorvex_writeReg_8_8(void *handle, unsigned int addr, unsigned int reg,
                                        unsigned int value);
QUORVEX_EXPORT int Quorvex_writeReg_8_16(void *handle, unsigned int addr, unsigned int reg,
                                         unsigned int value);
QUORVEX_EXPORT int Quorvex_writeReg_16_8(void *handle, unsigned int addr, unsigned int reg,
                                         unsigned int value);
QUORVEX_EXPORT int Quorvex_writeReg_16_16(void *handle, unsigned int addr, unsigned int reg,
                                          unsigned int value);
QUORVEX_EXPORT int Quorvex_writeReg_16_32(void *handle, unsigned int addr, unsigned int reg,
                                          unsigned int value);
QUORVEX_EXPORT int Quorvex_readReg_8_8(void *handle, unsigned int addr, unsigned int reg,
                                       unsigned int *value);
QUORVEX_EXPORT int Quorvex_readReg_8_16(void *handle, unsigned int addr, unsigned int reg,
                                        unsigned int *value);
QUORVEX_EXPORT int Quorvex_readReg_16_8(void *handle, unsigned int addr, unsigned int reg,
                                        unsigned int *value);
QUORVEX_EXPORT int Quorvex_readReg_16_16(void *handle, unsigned int addr, unsigned int reg,
                                         unsigned int *value);
QUORVEX_EXPORT int Quorvex_readReg_16_32(void *handle, unsigned int addr, unsigned int reg,
                                         unsigned int *value);
QUORVEX_EXPORT int Quorvex_setboardConfig(void *handle, unsigned char request, unsigned short value,
                                          unsigned short index, unsigned int length,
                                          unsigned char *data);
QUORVEX_EXPORT int Quorvex_getboardConfig(void *handle, unsigned char request, unsigned short value,
                                          unsigned short index, unsigned int length,
                                          unsigned char *data);
QUORVEX_EXPORT void Quorvex_enableForceRead(void *handle);
QUORVEX_EXPORT void Quorvex_disableForceRead(void *handle);
QUORVEX_EXPORT int Quorvex_readUserData(void *handle, unsigned short offset, unsigned char length,
                                        unsigned char *data);
QUORVEX_EXPORT int Quorvex_writeUserData(void *handle, unsigned short offset, unsigned char length,
                                         unsigned char *data);
QUORVEX_EXPORT int Quorvex_getSingleFrame(void *handle, QuorvexOutData **frame, int timeout);
QUORVEX_EXPORT int Quorvex_softTrigger(void *handle);
QUORVEX_EXPORT int Quorvex_setMode(void *handle, int mode);
QUORVEX_EXPORT int Quorvex_isFrameReady(void *handle);
QUORVEX_EXPORT int Quorvex_getUsbType(void *handle, unsigned char *boardKind,
                                      unsigned char *linkSpeed);
QUORVEX_EXPORT int Quorvex_registerCtrls(void *handle, Control *controls, unsigned int count);
QUORVEX_EXPORT int Quorvex_setCtrl(void *handle, char const *name, long long value);
// Why the handle's last failing operation failed, in one line naming the board ("... busy",
// "... unplugged", the request that failed): copied into text, cut to size - 1 bytes and
// closed with a NUL; empty when nothing failed yet. Also answers for a handle whose open
// failed, until it is closed. 0, or USB_CAMERA_DEVICE_ERROR for a bad handle or no buffer.
QUORVEX_EXPORT int Quorvex_getLastFailure(void *handle, char *text, unsigned int size);
// 1 once the handle's board was found unplugged while it streamed (its transfers ended for want
// of a device, or it no longer answered after they failed): nothing comes from it until a
// board is opened again. 0 otherwise, from each Quorvex_beginCaptureImage on; or
// USB_CAMERA_DEVICE_ERROR for a bad handle.
QUORVEX_EXPORT int Quorvex_isUnplugged(void *handle);
// The stream's number of the frame Quorvex_readImage lends: frames count in stream order,
// those the driver had to drop included (a marker stream numbers them by the board's sequence
// numbers, a payload-header stream by frame starts), so that a reader can tell each frame's
// place in the stream. *afterUncountedLoss is 1 when frames may have been lost just before
// this one that the numbers do not count (a payload-header stream marks a frame's start only
// by turning its FID bit over), else 0. Returns 0, USB_CAMERA_READ_EMPTY_ERROR when no frame
// is there to lend, or USB_CAMERA_DEVICE_ERROR for a bad handle or a null pointer.
QUORVEX_EXPORT int Quorvex_readImageNumber(void *handle, unsigned int *number,
                                           int *afterUncountedLoss);
// Sends the library's messages (category "driver") to handler, with user passed along; a null
// handler (the start) prints them where they always went: the stream's notes and a control's
// failures on standard output, a control script's refused request on standard error. A call under
// way on another thread may still give a message to the handler set before.
QUORVEX_EXPORT void Quorvex_setMessageHandler(QuorvexMessageHandler handler, void *user);
}

// Exported with C++ linkage: their symbol names encode the parameter types.
QUORVEX_EXPORT int Quorvex_scan_old(unsigned int *positions, unsigned short vid);
QUORVEX_EXPORT int Quorvex_shot(void *handle);
QUORVEX_EXPORT int Quorvex_VRCMD(void *handle, unsigned char request, unsigned char direction,
                                 unsigned short value, unsigned short index, unsigned int length,
                                 unsigned char *data, unsigned int *transferred);

// Says "usb version:%d.%d" for a BCD-coded USB version (a message of the library).
QUORVEX_EXPORT void printUSBVersion(unsigned short bcd);
