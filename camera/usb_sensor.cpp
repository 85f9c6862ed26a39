// The USB sensor: configures the camera board and its ToF sensor (built in or from a file) and
// assembles groups of four phase frames from the driver's frame ring.
#include "camera/usb_sensor.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "camera/usb_builtin_config.h"

namespace Quorvex {

namespace {

constexpr unsigned short kSerialAddress = 1008;
constexpr unsigned char kSerialLength = 16;
constexpr uint32_t kMaxCommandData = 10;
constexpr uint32_t kCommandHeaderValues = 4;  // request, value, index, data length
constexpr int kFrameCountLimit = 255;         // above: an error code of the driver

// Every message is a line of its own on standard output, flushed at once.
template <typename... Args>
void say(const char *format, Args... args) {
    std::printf(format, args...);
    std::fflush(stdout);
}

void writeRegisters(void *handle, const RegisterWrite *writes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Quorvex_writeSensorReg(handle, writes[i].address, writes[i].value);
    }
}

// Releases what the parser allocated into a configuration, whatever the parse result.
struct ParsedConfig {
    CameraConfig config{};
    ~ParsedConfig() { quorvex_free_config(&config); }
};

// The line of a VRCMD entry as a file would hold it, to name an entry that is refused.
std::string commandText(const ConfigEntry &entry) {
    std::string text = "VRCMD =";
    char value[16];
    for (uint8_t i = 0; i < entry.params_length && i < CONFIG_ENTRY_MAX_PARAMS; ++i) {
        std::snprintf(value, sizeof value, "%s 0x%X", i == 0 ? "" : ",", entry.params[i]);
        text += value;
    }
    return text;
}

uint8_t bytesPerPixel(uint8_t bitWidth) {
    if (bitWidth <= 8) return 1;
    return bitWidth <= 16 ? 2 : 0;
}

}  // namespace

QuorvexTOFUSBSensor::QuorvexTOFUSBSensor(std::string configPath, int deviceIndex)
    : configPath(std::move(configPath)), deviceIndex(deviceIndex) {}

// 0 when the camera is open and configured, 1 when the configuration or the device fails.
int QuorvexTOFUSBSensor::open() {
    close();
    return configPath.empty() ? openBuiltIn() : openFromFile();
}

int QuorvexTOFUSBSensor::openBuiltIn() {
    cfg = QuorvexCfg{};
    cfg.width = 240;
    cfg.height = 180;
    cfg.pixelBytes = 2;
    cfg.pixelBits = 12;
    cfg.i2cAddr = 0x34;
    cfg.i2cMode = I2C_MODE_16_8;
    cfg.formatMode = 4;
    if (openDevice() != 0) return 1;
    // Every row goes out whatever its variant: the rows of other boards are harmless there.
    for (const ConfigEntry &entry : kDefaultBoardTable) sendBoardCommand(entry);
    writeRegisters(handle, kDefaultRegisterTable.data(), kDefaultRegisterTable.size());
    printSerial();
    return 0;
}

int QuorvexTOFUSBSensor::openFromFile() {
    ParsedConfig parsed;
    const CameraConfig &config = parsed.config;
    cfg = QuorvexCfg{};
    if (quorvex_parse_config(configPath.c_str(), &parsed.config) != 0) {
        say("Cannot find configuration file.\n\n");
        return 1;
    }
    cfg.i2cMode = config.i2c_mode <= I2C_MODE_16_32 ? config.i2c_mode : 0;
    const uint32_t format = config.format >> 8;
    cfg.formatMode = format <= 6 ? format : 0;
    cfg.width = config.width;
    cfg.height = config.height;
    cfg.transferLevel = config.trans_lvl;
    cfg.i2cAddr = config.i2c_addr;
    cfg.pixelBits = config.bit_width;
    cfg.pixelBytes = bytesPerPixel(config.bit_width);
    // Each frame the driver delivers is copied as one phase image: it must be at least that.
    // (A sample width without a byte count is the driver's to refuse.)
    const uint64_t frameBytes = uint64_t{cfg.width} * cfg.height * cfg.pixelBytes;
    if (cfg.pixelBytes != 0 && frameBytes < PHASE_BYTES) {
        say("Configuration frame of %" PRIu32 " x %" PRIu32
            " x %u bytes is smaller than a phase "
            "image of %" PRIu32 " bytes.\n",
            cfg.width, cfg.height, unsigned{cfg.pixelBytes}, PHASE_BYTES);
        return 1;
    }
    if (openDevice() != 0) return 1;
    applyEntries(config);
    printSerial();
    return 0;
}

// Opens the device of deviceIndex with cfg; a failed open leaves no handle behind.
int QuorvexTOFUSBSensor::openDevice() {
    const int result = Quorvex_open(&handle, &cfg, static_cast<unsigned int>(deviceIndex));
    if (result == 0) return 0;
    say("Cannot open camera.rtn_val = %d\n", result);
    close();
    return 1;
}

// Applies the entries meant for every board or for the link of the open one, in file order.
void QuorvexTOFUSBSensor::applyEntries(const CameraConfig &config) {
    for (uint32_t i = 0; i < config.entry_count; ++i) {
        const ConfigEntry &entry = config.entries[i];
        const uint32_t variant = CONFIG_ENTRY_VARIANT(entry.type);
        if (variant != 0 && variant != cfg.usbType) continue;
        switch (CONFIG_ENTRY_KIND(entry.type)) {
            case CONFIG_ENTRY_REG:
                Quorvex_writeSensorReg(handle, entry.params[0], entry.params[1]);
                break;
            case CONFIG_ENTRY_VRCMD:
                sendBoardCommand(entry);
                break;
            case CONFIG_ENTRY_DELAY:
                std::this_thread::sleep_for(std::chrono::milliseconds(entry.params[0]));
                break;
            default:
                break;
        }
    }
}

// Sends a VRCMD entry. An entry whose data length goes beyond the data it gives (or beyond
// ten bytes) is refused with a message: the board would receive bytes nobody wrote.
bool QuorvexTOFUSBSensor::sendBoardCommand(const ConfigEntry &entry) {
    const uint32_t length = entry.params[3];
    const uint32_t given =
        entry.params_length > kCommandHeaderValues ? entry.params_length - kCommandHeaderValues : 0;
    if (entry.params_length < kCommandHeaderValues || length > kMaxCommandData || length > given) {
        say("Skipped \"%s\": data length %" PRIu32 " needs that many data bytes (%" PRIu32
            " given, at most %" PRIu32 ").\n",
            commandText(entry).c_str(), length, given, kMaxCommandData);
        return false;
    }
    unsigned char data[kMaxCommandData] = {};
    for (uint32_t i = 0; i < length; ++i) {
        data[i] = static_cast<unsigned char>(entry.params[kCommandHeaderValues + i]);
    }
    Quorvex_setboardConfig(handle, static_cast<unsigned char>(entry.params[0]),
                           static_cast<unsigned short>(entry.params[1]),
                           static_cast<unsigned short>(entry.params[2]), length, data);
    return true;
}

// Prints the first twelve bytes of the serial number; zeros when the board gives none.
void QuorvexTOFUSBSensor::printSerial() {
    unsigned char serial[kSerialLength] = {};
    if (Quorvex_readUserData(handle, kSerialAddress, kSerialLength, serial) != 0) {
        std::memset(serial, '0', sizeof serial);
    }
    say("Serial: %c%c%c%c-%c%c%c%c-%c%c%c%c\n", serial[0], serial[1], serial[2], serial[3],
        serial[4], serial[5], serial[6], serial[7], serial[8], serial[9], serial[10], serial[11]);
}

int QuorvexTOFUSBSensor::close() {
    if (handle != nullptr) Quorvex_close(handle);
    handle = nullptr;
    outData = nullptr;
    capturing = false;
    return 0;
}

// 0 when streaming began; -1 while capturing, without a device, or when the driver refuses.
int QuorvexTOFUSBSensor::start() {
    if (capturing || handle == nullptr) return -1;
    capturing = true;
    failureReported = false;
    groupPhases = 0;
    const int result = Quorvex_beginCaptureImage(handle);
    if (result == USB_CAMERA_CAPTURE_ERROR) {
        say("Error beginning capture, rtn_val = %d\n", USB_CAMERA_CAPTURE_ERROR);
        return -1;
    }
    say("Capture began, rtn_val = %u\n", static_cast<unsigned>(result));
    return 0;
}

int QuorvexTOFUSBSensor::stop() {
    const bool wasStreaming = handle != nullptr;
    capturing = false;
    if (!wasStreaming) return 0;
    Quorvex_endCaptureImage(handle);
    say("Capture thread stopped.\n");
    return 0;
}

// Prints a capture error once per streak of failures, so that a camera that is gone does
// not flood the output while the capture thread keeps asking.
int QuorvexTOFUSBSensor::reportCaptureFailure(int error) {
    if (!failureReported) say("Error capture image, rtn_val = %u\n", static_cast<unsigned>(error));
    failureReported = true;
    return kFrameFailed;
}

// The next finished frame into outData: one already waiting in the driver's ring, else the
// first one the driver finishes before the deadline.
QuorvexTOFUSBSensor::PhaseFrame QuorvexTOFUSBSensor::nextPhaseFrame(
    std::chrono::steady_clock::time_point deadline, int &error) {
    if (Quorvex_availableImage(handle) == 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int result = Quorvex_captureImageTimeout(handle, left.count() > 0 ? left.count() : 0);
        if (result > kFrameCountLimit) {
            error = result;
            return PhaseFrame::Failed;
        }
        if (result == 0) return PhaseFrame::NotYet;
    }
    if (Quorvex_readImage(handle, &outData) != 0 || outData == nullptr) {
        return PhaseFrame::Unreadable;
    }
    // A frame shorter than a phase image (an auxiliary frame, say) is not one.
    if (outData->data == nullptr || outData->cfg.size < PHASE_BYTES) {
        Quorvex_del(handle);
        return PhaseFrame::Unreadable;
    }
    return PhaseFrame::Got;
}

// Collects four phase frames taken less than kFrameGapLimit apart; a larger step (or one
// back in time) starts the group again with that frame. Waits at most kFrameWaitSlice:
// kFrameNotYet when the group is not complete by then. The phases gathered so far stay in
// dst, and the next call into the same buffer goes on from there, so that a host too slow
// for four frames in one slice still assembles groups.
int QuorvexTOFUSBSensor::getFrame(uint8_t *dst, CaptureStamp *) {
    if (handle == nullptr || !capturing) return kFrameFailed;
    if (dst != groupBuffer) {
        groupBuffer = dst;
        groupPhases = 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + kFrameWaitSlice;
    while (groupPhases < PHASE_COUNT) {
        int error = 0;
        switch (nextPhaseFrame(deadline, error)) {
            case PhaseFrame::Failed:
                groupPhases = 0;
                return reportCaptureFailure(error);
            case PhaseFrame::NotYet:
                return kFrameNotYet;
            case PhaseFrame::Unreadable:
                continue;
            case PhaseFrame::Got:
                break;
        }
        if (groupPhases != 0 && outData->timestamp - groupLastStamp > kFrameGapLimit) {
            groupPhases = 0;
        }
        std::memcpy(dst + static_cast<size_t>(groupPhases) * PHASE_BYTES, outData->data,
                    PHASE_BYTES);
        ++groupPhases;
        groupLastStamp = outData->timestamp;
        Quorvex_del(handle);
    }
    groupPhases = 0;
    failureReported = false;
    return 0;
}

int QuorvexTOFUSBSensor::setControl(int control, int value) {
    if (handle == nullptr) return -1;
    switch (control) {
        case Range: {
            const auto &preset = value == 2 ? kRangePreset2m : kRangePreset4m;
            writeRegisters(handle, preset.data(), preset.size());
            return 0;
        }
        case Exposure:
            return 0;
        default:
            return -1;
    }
}

}  // namespace Quorvex
