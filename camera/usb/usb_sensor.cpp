// The USB sensor: configures the camera board and its ToF sensor (built in or from a file) and
// assembles groups of four phase frames from the driver's frame ring.
#include "camera/usb/usb_sensor.h"

#include <time.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/camera_messages.h"
#include "camera/usb/usb_builtin_config.h"
#include "camera/usb/usb_library.h"
#include "camera/usb/usb_settings.h"
#include "usbcam/board_protocol.h"

namespace Quorvex {

namespace {

constexpr uint32_t kMaxCommandData = 10;
constexpr uint32_t kCommandHeaderValues = 4;  // request, value, index, data length
constexpr int kFrameCountLimit = 255;         // above: an error code of the driver
constexpr size_t kFailureTextSize = 512;
// 100-ns ticks from 1601 to 1970: board time counts from 1601 (the host's wall clock in the
// FILETIME convention, as synchronised at open), host stamps of the driver from 1970. Ticks
// since 1970 reach this value only in the year 2338, so the two cannot be mistaken.
constexpr uint64_t kFileTimeFrom1970 = 116444736000000000ULL;

// Every message is a line of its own, on standard output without a message handler. Lines
// that accompany a failure are at level debug: the failure itself reaches the caller through
// the camera's result and reason.
template <typename... Args>
void say(MessageLevel level, const char *format, Args... args) {
    char text[kFailureTextSize];
    std::snprintf(text, sizeof text, format, args...);
    cameraMessages().emit(level, "usb", stdout, text);
}

int64_t microseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// A phase frame's time on the host's monotonic clock, which CSI frames carry too. The driver
// stamps a frame with the board's time where the stream carries it, else with the host's
// wall-clock time at which it decoded the frame's start, else 0. A wall-clock time is moved
// onto the monotonic clock by the clocks' distance taken when streaming began (taken anew for
// every frame, a thread held up between the two readings would make times go backwards); a
// frame without one is stamped now, as it reaches the sensor.
timeval timevalOf(int64_t timeUs) {
    return {static_cast<time_t>(timeUs / 1000000), static_cast<suseconds_t>(timeUs % 1000000)};
}

timeval monotonicFrameTime(uint64_t driverStamp, int64_t wallToMonotonicUs) {
    int64_t timeUs = microseconds(CLOCK_MONOTONIC);
    if (driverStamp != 0) {
        const uint64_t unixTicks =
            driverStamp >= kFileTimeFrom1970 ? driverStamp - kFileTimeFrom1970 : driverStamp;
        timeUs = static_cast<int64_t>(unixTicks / 10) + wallToMonotonicUs;
    }
    return timevalOf(timeUs);
}

// Why the driver's last operation on this handle failed, in one line naming the board.
std::string driverFailure(void *handle) {
    char text[kFailureTextSize] = {};
    if (Quorvex_getLastFailure(handle, text, sizeof text) != 0 || text[0] == '\0') {
        return "the driver gave no reason";
    }
    return text;
}

// Releases what the parser allocated into a configuration, whatever the parse result.
struct ParsedConfig {
    CameraConfig config{};
    uint32_t *codeLines = nullptr;  // where each control's code begins in the file
    ~ParsedConfig() {
        quorvex_free_config(&config);
        std::free(codeLines);
    }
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

}  // namespace

QuorvexTOFUSBSensor::QuorvexTOFUSBSensor(std::string configPath, int deviceIndex)
    : configPath(std::move(configPath)), deviceIndex(deviceIndex) {}

// 0 when the camera is open and configured, 1 when the configuration, the device or any
// configuration transfer fails (failureReason says which; the device is closed again).
int QuorvexTOFUSBSensor::open() {
    close();
    reason.clear();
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
    for (const ConfigEntry &entry : kDefaultBoardTable) {
        if (sendBoardCommand(entry) != 0) return 1;
    }
    for (const RegisterWrite &write : kDefaultRegisterTable) {
        if (writeRegister(write.address, write.value) != 0) return 1;
    }
    offered.push_back({{kRangeControlName, 2, 4, 2, 4, 4}, {}});
    return printSerial();
}

int QuorvexTOFUSBSensor::openFromFile() {
    ParsedConfig parsed;
    const CameraConfig &config = parsed.config;
    cfg = QuorvexCfg{};
    char why[kFailureTextSize];
    const int parsedResult = quorvex_parse_config_explained(configPath.c_str(), &parsed.config, why,
                                                            sizeof why, &parsed.codeLines);
    if (parsedResult != 0) {
        // A file that is there but rejected is not one that cannot be found. An empty line
        // follows, as it always did.
        say(MessageLevel::Debug, parsedResult < 0 ? "Cannot find configuration file.\n"
                                                  : "Cannot parse configuration file.\n");
        // The parser's reason names the line, or the system's error of a file it cannot read.
        if (why[0] == '\0') {
            return fail("configuration file " + configPath +
                        " cannot be read or is not a camera configuration file");
        }
        return fail("configuration file " + configPath + (parsedResult < 0 ? ": " : ", ") + why);
    }
    cfg = usbSettingsOf(config);
    // Each frame the driver delivers is copied as one phase image: it must be at least that.
    // (A sample width without a byte count is the driver's to refuse.)
    const uint64_t frameBytes = uint64_t{cfg.width} * cfg.height * cfg.pixelBytes;
    if (cfg.pixelBytes != 0 && frameBytes < PHASE_BYTES) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Configuration frame of %" PRIu32 " x %" PRIu32
                      " x %u bytes is smaller than a phase image of %" PRIu32 " bytes.",
                      cfg.width, cfg.height, unsigned{cfg.pixelBytes}, PHASE_BYTES);
        say(MessageLevel::Debug, "%s", text);
        return fail(configPath + ": " + text);
    }
    if (openDevice() != 0) return 1;
    if (applyEntries(config) != 0) return 1;
    registerScriptControls(config, parsed.codeLines);
    return printSerial();
}

// Records why open fails; a device already open is closed again. Returns 1.
int QuorvexTOFUSBSensor::fail(const std::string &why) {
    close();
    reason = why;
    return 1;
}

// Opens the device of deviceIndex with cfg; a failed open leaves no handle behind.
int QuorvexTOFUSBSensor::openDevice() {
    const int result = Quorvex_open(&handle, &cfg, static_cast<unsigned int>(deviceIndex));
    if (result == 0) return 0;
    say(MessageLevel::Debug, "Cannot open camera.rtn_val = %d", result);
    return fail("cannot open USB camera " + std::to_string(deviceIndex) + ": " +
                driverFailure(handle));
}

// Applies the entries meant for every board or for the link of the open one, in file order,
// up to the first transfer that fails.
int QuorvexTOFUSBSensor::applyEntries(const CameraConfig &config) {
    for (uint32_t i = 0; i < config.entry_count; ++i) {
        const ConfigEntry &entry = config.entries[i];
        const uint32_t variant = CONFIG_ENTRY_VARIANT(entry.type);
        if (variant != 0 && variant != cfg.usbType) continue;
        int result = 0;
        switch (CONFIG_ENTRY_KIND(entry.type)) {
            case CONFIG_ENTRY_REG:
                result = writeRegister(entry.params[0], entry.params[1]);
                break;
            case CONFIG_ENTRY_VRCMD:
                result = sendBoardCommand(entry);
                break;
            case CONFIG_ENTRY_DELAY:
                if (!pause(std::chrono::milliseconds(entry.params[0]))) {
                    return fail("opening USB camera " + std::to_string(deviceIndex) +
                                " was interrupted during a pause of its configuration");
                }
                break;
            default:
                break;
        }
        if (result != 0) return result;
    }
    return 0;
}

void QuorvexTOFUSBSensor::interruptOpen() {
    {
        std::lock_guard<std::mutex> lock(interruptLock);
        openInterrupted = true;
    }
    interruptSignal.notify_all();
}

// Waits as a configuration's DELAY says; false at once when the open is interrupted.
bool QuorvexTOFUSBSensor::pause(std::chrono::milliseconds length) {
    std::unique_lock<std::mutex> lock(interruptLock);
    return !interruptSignal.wait_for(lock, length, [this] { return openInterrupted; });
}

// Writes one sensor register: 0, or 1 with the reason when the transfer fails.
int QuorvexTOFUSBSensor::writeRegister(uint32_t address, uint32_t value) {
    if (Quorvex_writeSensorReg(handle, address, value) == 0) return 0;
    char what[64];
    std::snprintf(what, sizeof what, "sensor register write 0x%04" PRIX32 " = 0x%02" PRIX32,
                  address, value);
    return fail(std::string(what) + " failed: " + driverFailure(handle));
}

// Sends a VRCMD entry: 0, or 1 with the reason when the transfer fails. An entry whose data
// length goes beyond the data it gives (or beyond ten bytes) is skipped with a message: the
// board would receive bytes nobody wrote.
int QuorvexTOFUSBSensor::sendBoardCommand(const ConfigEntry &entry) {
    const uint32_t length = entry.params[3];
    const uint32_t given =
        entry.params_length > kCommandHeaderValues ? entry.params_length - kCommandHeaderValues : 0;
    if (entry.params_length < kCommandHeaderValues || length > kMaxCommandData || length > given) {
        say(MessageLevel::Warning,
            "Skipped \"%s\": data length %" PRIu32 " needs that many data bytes (%" PRIu32
            " given, at most %" PRIu32 ").",
            commandText(entry).c_str(), length, given, kMaxCommandData);
        return 0;
    }
    unsigned char data[kMaxCommandData] = {};
    for (uint32_t i = 0; i < length; ++i) {
        data[i] = static_cast<unsigned char>(entry.params[kCommandHeaderValues + i]);
    }
    if (Quorvex_setboardConfig(handle, static_cast<unsigned char>(entry.params[0]),
                               static_cast<unsigned short>(entry.params[1]),
                               static_cast<unsigned short>(entry.params[2]), length, data) == 0) {
        return 0;
    }
    return fail("board command \"" + commandText(entry) + "\" failed: " + driverFailure(handle));
}

// Reads and prints the first twelve bytes of the serial number: 0, or 1 when the board
// does not answer (a board that cannot give its serial number is not there to use).
int QuorvexTOFUSBSensor::printSerial() {
    unsigned char serial[usbcam::board::kSerialLength] = {};
    if (Quorvex_readUserData(handle, usbcam::board::kSerialOffset, sizeof serial, serial) != 0) {
        return fail("reading the serial number failed: " + driverFailure(handle));
    }
    say(MessageLevel::Info, "Serial: %s", shownSerial(serial).c_str());
    return 0;
}

int QuorvexTOFUSBSensor::close() {
    if (handle != nullptr) Quorvex_close(handle);
    handle = nullptr;
    offered.clear();
    registered.clear();
    scripts.clear();
    outData = nullptr;
    capturing = false;
    return 0;
}

// 0 when streaming began; -1 while capturing, without a device, or when the driver refuses.
int QuorvexTOFUSBSensor::start() {
    if (capturing || handle == nullptr) return -1;
    reason.clear();
    capturing = true;
    failureReported = false;
    stillWaiting = false;
    failureAhead = 0;
    reader.restart();
    wallToMonotonicUs = microseconds(CLOCK_MONOTONIC) - microseconds(CLOCK_REALTIME);
    const int result = Quorvex_beginCaptureImage(handle);
    if (result == USB_CAMERA_CAPTURE_ERROR) {
        say(MessageLevel::Debug, "Error beginning capture, rtn_val = %d", USB_CAMERA_CAPTURE_ERROR);
        reason = "starting the image stream failed: " + driverFailure(handle);
        return -1;
    }
    say(MessageLevel::Debug, "Capture began, rtn_val = %u", static_cast<unsigned>(result));
    return 0;
}

int QuorvexTOFUSBSensor::stop() {
    const bool wasStreaming = handle != nullptr;
    capturing = false;
    if (!wasStreaming) return 0;
    Quorvex_endCaptureImage(handle);
    say(MessageLevel::Debug, "Capture thread stopped.");
    return 0;
}

// Keeps the driver's reason and prints the code once per streak of failures, so that a
// camera that is gone does not flood the output while the capture thread keeps asking. Gone
// when the driver found the board unplugged.
PhaseFrameSource::Next QuorvexTOFUSBSensor::captureFailed(int error) {
    reason = driverFailure(handle);
    if (!failureReported) {
        say(MessageLevel::Debug, "Error capture image, rtn_val = %u", static_cast<unsigned>(error));
    }
    failureReported = true;
    return Quorvex_isUnplugged(handle) == 1 ? Next::Gone : Next::Failed;
}

// The next finished frame, lent from the driver's ring: one already waiting there, else the
// first one the driver finishes before the deadline. A stream that stops (a board unplugged)
// is seen as a failure at once, not as one more slice without frames. A frame is stamped with
// the board's capture time where the stream carries it (USB 2 boards), which the reader can
// pace by; else with the time it reached the host.
PhaseFrameSource::Next QuorvexTOFUSBSensor::nextFrame(
    std::chrono::steady_clock::time_point deadline, PhaseFrame &frame) {
    // A frame still in a transfer that came before the reader looked was not waited for.
    waitedFor = !frameWaiting();
    if (failureAhead != 0) return captureFailed(std::exchange(failureAhead, 0));
    if (waitedFor && !stillWaiting) waitingSince = timevalOf(microseconds(CLOCK_MONOTONIC));
    stillWaiting = false;
    while (Quorvex_availableImage(handle) == 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            stillWaiting = true;
            return Next::NotYet;
        }
        const int result = Quorvex_captureImageTimeout(handle, static_cast<int>(left.count()));
        if (result > kFrameCountLimit) return captureFailed(result);
        if (result > 0) break;
    }
    if (Quorvex_readImage(handle, &outData) != 0 || outData == nullptr ||
        Quorvex_readImageNumber(handle, &frameNumber, &afterUncountedLoss) != 0) {
        return Next::Unusable;
    }
    // A frame shorter than a phase image (an auxiliary frame, say) is not one.
    if (outData->data == nullptr || outData->cfg.size < PHASE_BYTES) {
        Quorvex_del(handle);
        return Next::Unusable;
    }
    frame.stamp = monotonicFrameTime(outData->timestamp, wallToMonotonicUs);
    frame.captureStamped = outData->timestamp >= kFileTimeFrom1970;
    frame.onHostClock = frame.captureStamped;
    frame.waitingSince = waitedFor ? waitingSince : frame.stamp;
    frame.sequence = frameNumber;
    frame.countBroken = afterUncountedLoss != 0;
    frame.waitedFor = waitedFor;
    return Next::Frame;
}

// A frame finished in the driver's ring, or one decoded now from the transfers that came
// already, without waiting for more.
bool QuorvexTOFUSBSensor::frameWaiting() {
    if (Quorvex_availableImage(handle) > 0 || failureAhead != 0) return true;
    const int result = Quorvex_captureImageTimeout(handle, 0);
    if (result > kFrameCountLimit) failureAhead = result;
    return result != 0;
}

void QuorvexTOFUSBSensor::copyFrame(uint8_t *target) {
    std::memcpy(target, outData->data, PHASE_BYTES);
}

int QuorvexTOFUSBSensor::releaseFrame() {
    Quorvex_del(handle);
    return 0;
}

// Collects the four phase frames of one burst as the burst reader reads them (see
// BurstReader::read): kFrameNotYet when the group is not complete within kFrameWaitSlice (the
// next call goes on with it, so that a host too slow for four frames in one slice still
// assembles groups), kFrameDropped once per streak of frames that formed no whole burst.
int QuorvexTOFUSBSensor::getFrame(uint8_t *dst, CaptureStamp *stamp) {
    if (handle == nullptr || !capturing) return kFrameFailed;
    const int result = reader.read(*this, dst, stamp);
    if (result == 0) failureReported = false;
    if (result == kFrameDropped) {
        reason = "groups from USB camera " + std::to_string(deviceIndex) +
                 " dropped: " + reader.dropReason();
    }
    return result;
}

// Range writes its preset's registers (0, or 1 when a write fails); Exposure is accepted
// without touching the camera.
int QuorvexTOFUSBSensor::setControl(int control, int value) {
    if (handle == nullptr) return -1;
    switch (control) {
        case Range:
            for (const RegisterWrite &write : value == 2 ? kRangePreset2m : kRangePreset4m) {
                if (Quorvex_writeSensorReg(handle, write.address, write.value) != 0) return 1;
            }
            return 0;
        case Exposure:
            return 0;
        default:
            return -1;
    }
}

// Offers the file's script controls whose code the driver runs. Each is tried alone first, so
// that one whose code does not compile or fails is known: it is not offered, and its error is
// warned about at the line where its code begins (codeLines, by control; may be null). Then the
// driver keeps the array of those offered.
void QuorvexTOFUSBSensor::registerScriptControls(const CameraConfig &config,
                                                 const uint32_t *codeLines) {
    for (uint32_t i = 0; i < config.control_count; ++i) {
        scripts.emplace_back(config.controls[i].code != nullptr ? config.controls[i].code : "");
    }
    for (uint32_t i = 0; i < config.control_count; ++i) {
        Control control = config.controls[i];
        control.code = control.code != nullptr ? scripts[i].data() : nullptr;
        if (Quorvex_registerCtrls(handle, &control, 1) != 0) {
            const uint32_t line = codeLines != nullptr ? codeLines[i] : 0;
            say(MessageLevel::Warning, "%s:%" PRIu32 ": warning: control %s is not offered: %s",
                configPath.c_str(), line, control.ctrl_name, driverFailure(handle).c_str());
            continue;
        }
        registered.push_back(control);
        offered.push_back({{control.ctrl_name, control.min_value, control.max_value,
                            std::max<int64_t>(control.step, 1), control.def, control.def},
                           control.func_name});
    }
    if (registered.empty()) return;
    Quorvex_registerCtrls(handle, registered.data(), static_cast<unsigned int>(registered.size()));
}

std::vector<ControlInfo> QuorvexTOFUSBSensor::controls() {
    std::vector<ControlInfo> infos;
    for (const OfferedControl &control : offered) infos.push_back(control.info);
    return infos;
}

// Sets a control of controls(): the range presets, or the file's script. A new range while
// streaming starts the stream again, so that no frame measured at the old modulation (on
// its way, or in the driver's ring) comes after the change.
int QuorvexTOFUSBSensor::setNamedControl(const std::string &name, int64_t value) {
    if (handle == nullptr) return -1;
    auto control = std::find_if(offered.begin(), offered.end(),
                                [&](const OfferedControl &c) { return c.info.name == name; });
    if (control == offered.end()) {
        reason = "USB camera " + std::to_string(deviceIndex) + " has no control " + name;
        return -1;
    }
    const int result = control->function.empty()
                           ? setControl(Range, static_cast<int>(value))
                           : Quorvex_setCtrl(handle, control->function.c_str(), value);
    if (result != 0) {
        reason = "setting " + name + " on USB camera " + std::to_string(deviceIndex) +
                 " failed: " + driverFailure(handle);
        return -1;
    }
    control->info.value = value;
    return name == kRangeControlName && capturing ? restartStream() : 0;
}

int QuorvexTOFUSBSensor::restartStream() {
    Quorvex_endCaptureImage(handle);
    capturing = false;
    if (start() != 0) {
        reason = "the stream did not start again after the range changed: " + reason;
        return -1;
    }
    return 0;
}

}  // namespace Quorvex
