// The emulated camera board's firmware: vendor requests, I2C register files, user data, clock.
#include "emulator/board/camera_board.h"

#include <algorithm>
#include <utility>

#include "usbcam/board_protocol.h"
#include "usbcam/request_direction.h"

namespace Quorvex::emulator {

using namespace usbcam::board;

namespace {

// An I2C read from an address where no device answers sees the bus pulled high.
constexpr uint8_t kFloatingBus = 0xFF;

// Appends the low `width` bytes of value, most significant first: 0x1234 at width 2 takes shifts 8
// and 0 and adds 0x12, then 0x34. Higher bytes are dropped.
void putBigEndian(std::vector<uint8_t> &bytes, uint32_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Inverse of putBigEndian. It reads exactly `width` bytes, so the caller pads a short data stage
// first; a width above 4 would shift the leading bytes out.
uint32_t getBigEndian(const uint8_t *bytes, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | bytes[i];
    return value;
}

// Register request layouts: value width in bytes, whether the register number is 16 bits,
// and whether the request reads.
struct RegisterLayout {
    uint8_t request;
    int valueBytes;
    bool wideRegister;
    bool read;
};

// registerRequest stalls a code that has no row here. A row takes effect only if answer does not
// handle the same code itself.
constexpr RegisterLayout kRegisterLayouts[] = {
    {kRequestRead8_16, 2, false, true},   {kRequestWrite8_16, 2, false, false},
    {kRequestRead8_8, 1, false, true},    {kRequestWrite8_8, 1, false, false},
    {kRequestRead16_8, 1, true, true},    {kRequestWrite16_8, 1, true, false},
    {kRequestWrite16_16, 2, true, false}, {kRequestRead16_16, 2, true, true},
    {kRequestWrite16_32, 4, true, false}, {kRequestRead16_32, 4, true, true},
};

}  // namespace

CameraBoard::CameraBoard(const BoardProfile &profile)
    : profile_(profile),
      clockBase_(std::chrono::steady_clock::now()),
      stream_(profile.productId == kPayloadHeaderProduct ? StreamFormat::PayloadHeader
                                                         : StreamFormat::Marker,
              profile.heldFrames) {
    std::copy(profile.serial.begin(), profile.serial.end(), userData_.begin() + kSerialOffset);
    controllerRegs_[kControllerVersionReg] = profile.controllerVersion;
    std::copy(profile.controllerId.begin(), profile.controllerId.end(),
              controllerRegs_.begin() + kControllerIdReg);
}

ControlReply CameraBoard::control(uint8_t requestType, uint8_t request, uint16_t value,
                                  uint16_t index, uint16_t length, const uint8_t *out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool in = usbcam::isDeviceToHost(requestType);
    ControlReply reply;
    // A stalled request never reaches answer, so it changes no register, clock or user data, yet
    // it is logged like the rest.
    if (stalledRequests_.count(request) != 0) {
        reply.stalled = true;
    } else {
        reply = answer(request, value, index, length, in ? nullptr : out);
        // Register reads append a status byte to the value, so a two-byte read requested with
        // length 2 returns the value alone, and the log keeps that same trimmed reply.
        if (reply.data.size() > length) reply.data.resize(length);
    }
    ControlRecord record{requestType, request, value, index, length, {}};
    if (in) {
        record.data = reply.data;
    } else if (out != nullptr) {
        record.data.assign(out, out + length);
    }
    log_.push_back(std::move(record));
    // The request may have started or stopped streaming or switched single-shot mode. Following it
    // here starts the sensor's clock at the request, not at the next bulk transfer.
    followStreamLocked();
    return reply;
}

// Dispatches one request that is not stalled by a fault.
ControlReply CameraBoard::answer(uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                                 const uint8_t *out) {
    ControlReply reply;
    // Board set-up commands of the ToF configuration: taken, with no model behind them.
    if (isTofSetupRequest(request)) return reply;
    switch (request) {
        case kRequestFirmwareVersion:
            reply.data = {profile_.firmwareMajor, profile_.firmwareMinor};
            return reply;
        case kRequestStartStream:
        case kRequestStopStream:
            usb3Streaming_ = request == kRequestStartStream;
            return reply;
        case kRequestReadClock: {
            reply.data.assign(kTimeTagLength, 0);
            const uint64_t now = boardTimeLocked();
            for (int i = 0; i < 8; ++i) reply.data[i] = static_cast<uint8_t>(now >> (8 * i));
            return reply;
        }
        case kRequestSetClock: {
            // A break in this switch leads to the stall after it; returning the reply accepts the
            // request.
            if (out == nullptr || length < kSyncBlockLength) break;
            uint64_t hostTicks = 0;
            for (int i = 7; i >= 0; --i) hostTicks = hostTicks << 8 | out[kSyncHostTimeOffset + i];
            // The clock never steps back: the host read its time before the request travelled,
            // and a step back would split the phase frames of a group.
            clockBaseTicks_ = std::max(hostTicks, boardTimeLocked());
            // Must come after boardTimeLocked above, which still needs the old base: with the
            // board at 1000 ticks and the host sending 900, the clock goes on from 1000.
            clockBase_ = std::chrono::steady_clock::now();
            return reply;
        }
        case kRequestReadUserData:
        case kRequestWriteUserData: {
            // The cast keeps the offset within 16 bits: a wValue one below the base becomes 65535
            // instead of a negative number, for the size check to refuse.
            const size_t offset = static_cast<uint16_t>(value - kUserDataBase);
            // The byte count travels in the high byte of wIndex and must agree with wLength: 16
            // bytes need wIndex 0x1000 and length 16, and one request carries at most 255.
            const size_t count = index >> 8;
            if (offset + count > kUserDataSize || count != length) break;
            if (request == kRequestReadUserData) {
                reply.data.assign(userData_.begin() + offset, userData_.begin() + offset + count);
            } else if (out != nullptr) {
                std::copy(out, out + count, userData_.begin() + offset);
            }
            return reply;
        }
        default:
            return registerRequest(request, value, index, length, out);
    }
    reply.stalled = true;
    return reply;
}

// Register access on the board's I2C bus: wValue carries the device address in its high byte.
ControlReply CameraBoard::registerRequest(uint8_t request, uint16_t value, uint16_t index,
                                          uint16_t length, const uint8_t *out) {
    ControlReply reply;
    const auto layout = std::find_if(std::begin(kRegisterLayouts), std::end(kRegisterLayouts),
                                     [&](const RegisterLayout &l) { return l.request == request; });
    if (layout == std::end(kRegisterLayouts) || (!layout->read && out == nullptr)) {
        reply.stalled = true;
        return reply;
    }
    const uint8_t addr = value >> 8;
    // A narrow register number sits in the high byte of wIndex: 0x1200 means register 0x12 in a
    // narrow layout and register 0x1200 in a wide one.
    const uint16_t reg = layout->wideRegister ? index : index >> 8;
    if (layout->read) {
        uint32_t regValue = 0;
        // i2cRead leaves a single 0xFF when no device answers, which would go out as 00 FF in a
        // two-byte value; all ones fill any width.
        if (!i2cRead(addr, reg, regValue)) regValue = 0xFFFFFFFFu;
        putBigEndian(reply.data, regValue, layout->valueBytes);
        reply.data.push_back(i2cStatus_);
    } else {
        // A data stage shorter than the value is taken as its leading bytes.
        uint8_t value[4] = {};
        // Missing trailing bytes stay zero and surplus ones are ignored: one byte 0x12 for a
        // two-byte register writes 0x1200. This array hides the wValue parameter, whose device
        // address was taken above.
        std::copy_n(out, std::min<int>(length, layout->valueBytes), value);
        i2cWrite(addr, reg, getBigEndian(value, layout->valueBytes));
    }
    return reply;
}

// The controller is matched first; without one, its address falls through to the sensor
// comparison. The value is set on each path, also when false is returned.
bool CameraBoard::i2cRead(uint8_t addr, uint16_t reg, uint32_t &value) const {
    if (addr == kControllerAddress && profile_.controllerPresent) {
        // The register file has 256 entries, so a wide register number wraps: 0x0105 reads
        // register 0x05.
        value = controllerRegs_[reg & 0xFF];
        return true;
    }
    if (addr == profile_.sensorAddr) {
        const auto it = sensorRegs_.find(reg);
        value = it == sensorRegs_.end() ? 0 : it->second;
        return true;
    }
    value = kFloatingBus;
    return false;
}

// A write to an address without a device is dropped, and the request still succeeds.
void CameraBoard::i2cWrite(uint8_t addr, uint16_t reg, uint32_t value) {
    if (addr == kControllerAddress && profile_.controllerPresent) {
        controllerRegs_[reg & 0xFF] = static_cast<uint8_t>(value);
        if ((reg & 0xFF) == kStreamControlReg) {
            // Release starts the stream, reset stops it (the host's start and stop sequences).
            if (value == kStreamRelease) controllerStreaming_ = true;
            if (value == kStreamReset) controllerStreaming_ = false;
        }
        // Runs after the register is stored, and may itself set or clear the frame-ready register
        // in controllerRegs_.
        singleShot_.controllerWritten(reg & 0xFF, static_cast<uint8_t>(value), controllerRegs_);
    } else if (addr == profile_.sensorAddr) {
        sensorRegs_[reg] = value;
        // The watcher runs while control holds mutex_, so it must not call back into this class's
        // locking methods: std::mutex is not recursive.
        if (sensorWatcher_) sensorWatcher_(reg, value);
    }
}

std::vector<ControlRecord> CameraBoard::controlLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

void CameraBoard::clearControlLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

void CameraBoard::stallRequest(uint8_t request) {
    std::lock_guard<std::mutex> lock(mutex_);
    stalledRequests_.insert(request);
}

void CameraBoard::setI2cStatus(uint8_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    i2cStatus_ = status;
}

void CameraBoard::unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugged_ = true;
}

bool CameraBoard::unplugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unplugged_;
}

uint8_t CameraBoard::controllerRegister(uint8_t reg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controllerRegs_[reg];
}

// Stores the value only: unlike a host write through i2cWrite, it neither starts or stops the
// stream nor fires a trigger.
void CameraBoard::setControllerRegister(uint8_t reg, uint8_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    controllerRegs_[reg] = value;
}

uint32_t CameraBoard::sensorRegister(uint16_t reg) const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t value = 0;
    i2cRead(profile_.sensorAddr, reg, value);
    return value;
}

void CameraBoard::setSensorRegister(uint16_t reg, uint32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    sensorRegs_[reg] = value;
}

void CameraBoard::watchSensorRegisters(std::function<void(uint16_t, uint32_t)> watcher) {
    std::lock_guard<std::mutex> lock(mutex_);
    sensorWatcher_ = std::move(watcher);
}

std::array<uint8_t, kUserDataSize> CameraBoard::userData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userData_;
}

uint64_t CameraBoard::boardTime() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boardTimeLocked();
}

// The caller holds mutex_. Elapsed nanoseconds are divided into 100 ns ticks, so 1 ms adds 10,000
// ticks to the base.
uint64_t CameraBoard::boardTimeLocked() const {
    const auto elapsed = std::chrono::steady_clock::now() - clockBase_;
    return clockBaseTicks_ +
           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
}

size_t CameraBoard::lastBulkCapacity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastBulkCapacity_;
}

bool CameraBoard::streaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamingLocked();
}

bool CameraBoard::streamingLocked() const {
    if (isUsb3Product(profile_.productId)) return usb3Streaming_;
    // A USB 2 board without controller streams as soon as the host asks for data.
    return profile_.controllerPresent ? controllerStreaming_ : true;
}

bool CameraBoard::singleShotSelected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return singleShot_.selected();
}

// The sensor's clock starts with continuous streaming, as the board starts its sensor then;
// single-shot mode exposes a frame at each trigger instead. A stream that stops drops the rest
// of the frame it was sending, as the board's buffer is reset with it.
void CameraBoard::followStreamLocked() {
    // Only a change of state acts, so repeated calls do not restart the sensor's clock. Engaged
    // single-shot mode counts as stopped, so entering it discards the frame that continuous
    // streaming was sending.
    const bool running = !singleShot_.engaged() && streamingLocked();
    if (running && !streamRunning_) stream_.startClock();
    if (!running && streamRunning_) stream_.discardFrameInProgress();
    streamRunning_ = running;
}

BulkResult CameraBoard::bulkIn(uint8_t *buffer, size_t capacity,
                               std::chrono::steady_clock::time_point queuedSince) {
    uint64_t now = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastBulkCapacity_ = capacity;
        // SingleShot has no lock of its own, so send runs under mutex_, which also covers the
        // register writes that trigger it.
        if (singleShot_.engaged()) {
            return singleShot_.send(stream_, buffer, capacity, boardTimeLocked());
        }
        // A released single-shot frame can end with a bulk transfer and no control request after
        // it; this call then resumes continuous streaming.
        followStreamLocked();
        if (!streamRunning_) return {BulkStatus::Pending, 0};
        now = boardTimeLocked();
    }
    // mutex_ is released by now, so control requests need not wait for it while stream_ fills the
    // buffer.
    return stream_.fill(buffer, capacity, now, queuedSince);
}

}  // namespace Quorvex::emulator
