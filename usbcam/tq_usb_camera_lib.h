// The driver class TqUsbCameraLib: one object per camera board, implementing UsbCameraLib
// over libusb (discovery and open, vendor requests, capture engine, single frames and
// triggers, control scripts). Its CaptureEngine holds the image transfers and their completion
// ring; its FrameAssembler makes frames of their data.
//
// Threads: a driver object is used by one thread at a time (the caller's). Each object has a
// libusb context of its own (LibusbContext), in which it finds and opens its device and
// handles events; read_callback runs inside that event handling, which only capture(),
// captureWithin(), getSingleFrame, cancel_libusb_transfer and synchronous requests run, on the
// caller's thread. So the completion ring and streamStopped need no lock, and cameras driven from different
// threads never run each other's callbacks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "usbcam/board_protocol.h"
#include "usbcam/capture_engine.h"
#include "usbcam/frame_assembler.h"
#include "usbcam/host_clock.h"
#include "usbcam/usb_camera_lib.h"

// The script controller is a C interface (controller.h).
struct Controller;

namespace Quorvex::usbcam {

// What open learns about the board.
struct DeviceInfo {
    uint8_t cpldPresent;
    uint32_t cpldVersion;
    uint32_t cpldId[3];
    uint32_t firmwareVersion;  // major x 256 + minor
    uint32_t boardKind;
    uint32_t linkSpeed;
    uint32_t vendorId;
    uint32_t productId;
};

// Members that are not part of the exported interface.
#define QUORVEX_INTERNAL __attribute__((visibility("hidden")))

struct UsbContext;
struct LibusbContext;

// Closes the script controller.
struct ControllerDeleter {
    QUORVEX_INTERNAL void operator()(Controller *controller) const;
};

}  // namespace Quorvex::usbcam

class QUORVEX_EXPORT TqUsbCameraLib final : public UsbCameraLib {
  public:
    static constexpr int kTransferCount = Quorvex::usbcam::CaptureEngine::kTransferCount;
    // The boards' image endpoint; a device whose interface 0 puts its bulk IN endpoint
    // elsewhere is read there (see bulkInEndpoint).
    static constexpr unsigned char kBulkInEndpoint = Quorvex::usbcam::board::kBulkInEndpoint;
    static constexpr unsigned int kStreamTimeoutMs = 5000;

    TqUsbCameraLib();
    ~TqUsbCameraLib() override;
    TqUsbCameraLib(const TqUsbCameraLib &) = delete;
    TqUsbCameraLib &operator=(const TqUsbCameraLib &) = delete;

    int open(QuorvexCfg *cfg) override;
    int close() override;
    int capture() override;
    int read(QuorvexOutData *&frame) override;
    int del() override;
    int flush() override;
    int available() override;
    int writeSensorReg(unsigned int reg, unsigned int value) override;
    int readSensorReg(unsigned int reg, unsigned int *value) override;
    int getSensorCfg(QuorvexCfg *cfg) override;
    int scan(unsigned int *positions, unsigned short vid) override;
    int scan(QuorvexIndexinfo *list) override;
    int open(QuorvexCfg *cfg, unsigned int index) override;
    int beginCapture() override;
    int endCapture() override;
    int shot() override;
    int writeReg_8_8(unsigned int addr, unsigned int reg, unsigned int value) override;
    int readReg_8_8(unsigned int addr, unsigned int reg, unsigned int *value) override;
    int writeReg_8_16(unsigned int addr, unsigned int reg, unsigned int value) override;
    int readReg_8_16(unsigned int addr, unsigned int reg, unsigned int *value) override;
    int writeReg_16_8(unsigned int addr, unsigned int reg, unsigned int value) override;
    int readReg_16_8(unsigned int addr, unsigned int reg, unsigned int *value) override;
    int writeReg_16_16(unsigned int addr, unsigned int reg, unsigned int value) override;
    int readReg_16_16(unsigned int addr, unsigned int reg, unsigned int *value) override;
    int writeReg_16_32(unsigned int addr, unsigned int reg, unsigned int value) override;
    int readReg_16_32(unsigned int addr, unsigned int reg, unsigned int *value) override;
    int SendVRCommand(unsigned char request, unsigned char direction, unsigned short value,
                      unsigned short index, unsigned int length, unsigned char *data,
                      unsigned int *transferred) override;
    void enableForceRead() override;
    void disableForceRead() override;
    int readUserData(unsigned short offset, unsigned char length, unsigned char *data) override;
    int writeUserData(unsigned short offset, unsigned char length, unsigned char *data) override;
    int softTrigger() override;
    int isFrameReady() override;
    int getSingleFrame(QuorvexOutData *&frame, int timeout) override;
    int setMode(int mode) override;
    int getUsbType(unsigned char *boardKind, unsigned char *linkSpeed) override;
    int registerCtrls(Control *controls, unsigned int count) override;
    int setCtrl(char const *name, long long value, void *user) override;

    // Register access with the I2C status check of newer firmware.
    int readReg(unsigned int addr, unsigned int reg, unsigned int *value);
    int writeReg(unsigned int addr, unsigned int reg, unsigned int value);
    int CheckI2cStatus(unsigned char status, unsigned int result);

    // Single frames and triggers outside the interface.
    int supportSingleMode();
    int clearImageFlag();
    int beginCaptureOneShot(int timeout);
    int getSingleFrame2(QuorvexOutData *&frame, int timeout);

    // Capture engine members outside the interface.
    int captureWithin(int timeoutMs);
    static void read_callback(libusb_transfer *transfer);
    void cancel_libusb_transfer();
    void syncTimer(bool force);
    // The clock that spaces synchronisations, in 100-ns ticks (hostTimeTicks); tests give
    // one of their own instead of waiting a second.
    void setSyncClock(int64_t (*ticks)()) { syncClock = ticks; }
    int InitVideoBuff();
    unsigned int USB_GetBufferSize(unsigned int n);

    // Frame decoding, done by the frame assembler: one completed transfer at a time into the
    // frame under assembly. Both return the number of frames finished in the buffer, or the
    // last error code raised in it.
    int DecodeFrameUseMarker(unsigned char *buffer, int length, unsigned int &frameFill,
                             unsigned char &framesDone);
    int DecodeFrameUseUVC(unsigned char *buffer, int length, unsigned int &frameFill,
                          unsigned char &framesDone);
    int IsMarker(unsigned char *block);
    void AssignTimeStamp(unsigned char *block);
    int checkJPG(const unsigned int &length, unsigned char *data);
    void FillImagePara(QuorvexCfg *record, unsigned char *block);

    // Why the last operation that failed did, in one line naming the board; empty before
    // the first failure.
    QUORVEX_INTERNAL const std::string &lastFailureText() const { return lastFailure; }
    // Keeps what a control script's failure said (without its line ends) as the last failure.
    QUORVEX_INTERNAL void noteScriptFailure(const char *text);
    // True once the streaming board was found unplugged (see Quorvex_isUnplugged).
    QUORVEX_INTERNAL bool boardUnplugged() const { return unplugged; }
    // The stream's number of the frame read() lends, and whether frames may have been lost
    // before it that the number does not count (see FrameAssembler::lentNumber).
    int lentFrameNumber(unsigned int *number, int *afterUncountedLoss) const;

  private:
    // Records why an operation fails and returns its code.
    QUORVEX_INTERNAL int fail(int code, std::string why);
    QUORVEX_INTERNAL libusb_device_handle *openAndClaim(libusb_device *device);
    QUORVEX_INTERNAL int setupDeviceContext(libusb_device_handle *handle, QuorvexCfg *cfg);
    QUORVEX_INTERNAL int setupCameraParameters(QuorvexCfg *cfg);
    QUORVEX_INTERNAL void readDeviceInfo();
    QUORVEX_INTERNAL uint8_t detectBoardController();
    QUORVEX_INTERNAL int readRegister(unsigned char request, unsigned int addr, unsigned int wIndex,
                                      unsigned char *reply, unsigned int length);
    QUORVEX_INTERNAL int writeRegister(unsigned char request, unsigned int addr,
                                       unsigned int wIndex, unsigned int value,
                                       unsigned int valueBytes);
    QUORVEX_INTERNAL bool firmwareReleaseChecksI2c() const;
    QUORVEX_INTERNAL void releaseDevice();
    QUORVEX_INTERNAL int submitBulkTransfer(int i, unsigned int timeoutMs);
    QUORVEX_INTERNAL int writeController(unsigned int reg, unsigned int value);
    QUORVEX_INTERNAL void createController();
    QUORVEX_INTERNAL bool boardStampsQualify() const;
    QUORVEX_INTERNAL bool markerStream() const;
    QUORVEX_INTERNAL int haltedStream();
    QUORVEX_INTERNAL bool boardVanished();
    // The context whose events carry this object's transfers (null before open).
    QUORVEX_INTERNAL libusb_context *eventContext() const;

    // Discovery, open and close. board names the device open (or last tried) in failure texts.
    std::string board = "USB camera board";
    std::string lastFailure;
    std::unique_ptr<Quorvex::usbcam::LibusbContext> libusb;
    std::unique_ptr<Quorvex::usbcam::UsbContext> usbContext;
    bool deviceOpen = false;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    uint32_t productRelease = 0;
    Quorvex::usbcam::DeviceInfo deviceInfo{};
    uint32_t transferSize = 0;
    unsigned char bulkInEndpoint = kBulkInEndpoint;
    // The open device's parameters, switches and frame buffers' granularity: read by the
    // frame assembler, set here.
    Quorvex::usbcam::StreamSettings stream;
    QuorvexCfg &parameters = stream.parameters;

    // Control scripts.
    std::unique_ptr<Controller, Quorvex::usbcam::ControllerDeleter> controller;

    // Capture. read_callback records completions in the engine's ring and sets streamStopped;
    // capture() reads them after handling events on the same thread, and hands each back
    // once its data is decoded.
    Quorvex::usbcam::CaptureEngine engine;
    Quorvex::usbcam::FrameAssembler assembler{stream};
    bool streaming = false;
    bool streamStopped = true;
    // The halt came from a transfer that failed without an answer: an unplug, or a fault of
    // the link; haltedStream() tells which.
    bool transferErrorUnexplained = false;
    bool unplugged = false;
    // When the last transfer with data completed (none yet: the clock's epoch).
    std::chrono::steady_clock::time_point lastData{};
    bool oneShotArmed = false;
    int64_t lastSyncTime = 0;
    int64_t (*syncClock)() = Quorvex::usbcam::hostTimeTicks;
};
