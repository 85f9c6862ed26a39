// The driver class TqUsbCameraLib: one object per camera board, implementing UsbCameraLib
// over libusb (discovery and open, vendor requests, capture engine, frame decoding, single
// frames and triggers, control scripts).
#pragma once

#include <cstdint>
#include <memory>

#include "usbcam/usb_camera_lib.h"

struct libusb_transfer;
typedef struct libusb_device libusb_device;
typedef struct libusb_device_handle libusb_device_handle;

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
struct LibusbReference;
struct Controller;

// Closes the script controller.
struct ControllerDeleter {
    QUORVEX_INTERNAL void operator()(Controller *controller) const;
};

// Frees a libusb transfer object.
struct TransferDeleter {
    QUORVEX_INTERNAL void operator()(libusb_transfer *transfer) const;
};

class QUORVEX_EXPORT TqUsbCameraLib final : public UsbCameraLib {
  public:
    static constexpr int TRANSFER_COUNT = 32;
    static constexpr int FRAME_SLOTS = 6;
    static constexpr unsigned char BULK_IN_ENDPOINT = 0x82;
    static constexpr unsigned int STREAM_TIMEOUT_MS = 5000;
    static constexpr unsigned int MARKER_BLOCK_SIZE = 512;
    static constexpr unsigned int PAYLOAD_SIZE = 16384;
    static constexpr unsigned int PAYLOAD_DATA_OFFSET = 16;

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
    int InitVideoBuff();
    unsigned int USB_GetBufferSize(unsigned int n);

    // Frame decoding: one completed transfer at a time into frames[writeIndex]. Both return
    // the number of frames finished in the buffer, or the last error code raised in it.
    int DecodeFrameUseMarker(unsigned char *buffer, int length, unsigned int &frameFill,
                             unsigned char &framesDone);
    int DecodeFrameUseUVC(unsigned char *buffer, int length, unsigned int &frameFill,
                          unsigned char &framesDone);
    int IsMarker(unsigned char *block);
    void AssignTimeStamp(unsigned char *block);
    int checkJPG(const unsigned int &length, unsigned char *data);
    void FillImagePara(QuorvexCfg *record, unsigned char *block);

  private:
    QUORVEX_INTERNAL int setupDeviceContext(libusb_device_handle *handle, QuorvexCfg *cfg);
    QUORVEX_INTERNAL int setupCameraParameters(QuorvexCfg *cfg);
    QUORVEX_INTERNAL void readDeviceInfo();
    QUORVEX_INTERNAL uint8_t detectBoardController();
    QUORVEX_INTERNAL int readRegister(unsigned char request, unsigned int addr, unsigned int wIndex,
                                      unsigned char *reply, unsigned int length);
    QUORVEX_INTERNAL int writeRegister(unsigned char request, unsigned int addr,
                                       unsigned int wIndex, unsigned int value,
                                       unsigned int valueBytes);
    QUORVEX_INTERNAL bool firmwareHas32BitAccess() const;
    QUORVEX_INTERNAL bool firmwareReleaseChecksI2c() const;
    QUORVEX_INTERNAL void releaseDevice();
    QUORVEX_INTERNAL void releaseFrameBuffers();
    QUORVEX_INTERNAL void releaseTransfers();
    QUORVEX_INTERNAL int submitBulkTransfer(int i, unsigned int timeoutMs);
    QUORVEX_INTERNAL bool resubmitArmedTransfers();
    QUORVEX_INTERNAL int writeController(unsigned int reg, unsigned int value);
    QUORVEX_INTERNAL void createController();
    QUORVEX_INTERNAL void publishFrame();
    QUORVEX_INTERNAL bool lengthMatches(uint64_t length) const;
    QUORVEX_INTERNAL void copyIntoFrame(unsigned int &frameFill, const uint8_t *bytes,
                                        uint64_t count);
    QUORVEX_INTERNAL void reportWrongLength(uint32_t length);
    QUORVEX_INTERNAL bool boardTimeQualifies() const;

    // Discovery, open and close.
    std::unique_ptr<LibusbReference> libusbReference;
    std::unique_ptr<UsbContext> usbContext;
    bool deviceOpen = false;
    uint32_t cameraType = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t pixelBytes = 0;
    uint8_t pixelBits = 0;
    uint32_t i2cMode = 0;
    uint32_t formatMode = 0;
    uint32_t i2cAddr = 0;
    uint16_t vid = 0;
    uint32_t transferLevel = 0;
    uint8_t usbType = 0;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    uint32_t productRelease = 0;
    DeviceInfo deviceInfo{};
    uint32_t bufferGranularity = 0;
    uint32_t transferSize = 0;
    uint32_t markerBlockSize = 0;
    int forceRead = 0;

    // Control scripts.
    std::unique_ptr<Controller, ControllerDeleter> controller;

    // Capture engine.
    QuorvexOutData frames[FRAME_SLOTS]{};
    std::unique_ptr<uint8_t[]> frameBuffers[FRAME_SLOTS];
    uint32_t frameBufferSize = 0;
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    uint32_t frameFill = 0;
    bool streaming = false;
    bool streamStopped = true;
    bool oneShotArmed = false;
    bool singleShotMode = false;
    int64_t lastSyncTime = 0;
    std::unique_ptr<libusb_transfer, TransferDeleter> transfers[TRANSFER_COUNT];
    std::unique_ptr<uint8_t[]> transferBuffers[TRANSFER_COUNT];
    uint8_t *completedBuffers[TRANSFER_COUNT]{};
    int32_t completedLengths[TRANSFER_COUNT]{};
    uint8_t completionSlot = 0;
    int32_t decodeSlot = 0;
    // Transfers submitted and not yet reported back; cancellation waits for them.
    int transfersInFlight = 0;
    bool cancelling = false;

    // Frame decoding.
    uint16_t lastSequence = 0;
    // No sequence number seen since construction or beginCapture: the next one is accepted.
    bool sequenceKnown = false;
    uint8_t lastFid = 0;
};
