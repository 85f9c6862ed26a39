// FunctionFS side of the emulated board: descriptors from the emulation's own, endpoint 0
// events answered by CameraBoard::control, the bulk endpoint fed by CameraBoard::bulkIn.
#include "tests/kernel/functionfs_board.h"

#include <endian.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "emulator/usb/usb_descriptors.h"
#include "usbcam/board_protocol.h"

namespace Quorvex::test {

namespace {

using emulator::LinkSpeed;

// Device (18) and configuration (9) descriptors come before the interface in the emulation's
// descriptor bytes; FunctionFS takes the interface and what follows it (the endpoint, and its
// companion on a SuperSpeed link).
constexpr size_t kInterfaceOffset = 18 + 9;
constexpr size_t kMaxPacketOffset = 9 + 4;
constexpr uint8_t kFullSpeedBulkPacket = 64;
constexpr auto kIdlePoll = std::chrono::microseconds(200);
// Interrupts the streaming thread's write, which FunctionFS then takes back from the
// controller (no SA_RESTART: the write returns EINTR).
constexpr int kWithdrawSignal = SIGUSR1;

std::vector<uint8_t> interfaceAt(const emulator::BoardProfile &profile, LinkSpeed speed) {
    emulator::BoardProfile atSpeed = profile;
    atSpeed.linkSpeed = speed;
    const std::vector<uint8_t> all = emulator::usbDescriptors(atSpeed);
    return {all.begin() + kInterfaceOffset, all.end()};
}

// How many descriptors the bytes hold, each led by its length.
uint32_t descriptorCount(const std::vector<uint8_t> &bytes) {
    uint32_t count = 0;
    for (size_t at = 0; at < bytes.size() && bytes[at] != 0; at += bytes[at]) ++count;
    return count;
}

void putLe32(std::vector<uint8_t> &bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The three speeds' descriptor sets; every request whatever its recipient comes to endpoint
// 0 (the board's vendor requests go to the device). The host sees the bulk endpoint at the
// address of the controller endpoint serving it (0x81 on dummy_hcd): with FunctionFS's
// virtual addresses, 6.1 fails to enable an endpoint whose number differs from it.
std::vector<uint8_t> functionDescriptors(const emulator::BoardProfile &profile) {
    std::vector<uint8_t> fullSpeed = interfaceAt(profile, LinkSpeed::High);
    fullSpeed[kMaxPacketOffset] = kFullSpeedBulkPacket;
    fullSpeed[kMaxPacketOffset + 1] = 0;
    const std::vector<uint8_t> highSpeed = interfaceAt(profile, LinkSpeed::High);
    const std::vector<uint8_t> superSpeed = interfaceAt(profile, LinkSpeed::Super);

    const std::vector<uint8_t> *sets[] = {&fullSpeed, &highSpeed, &superSpeed};

    std::vector<uint8_t> bytes;
    putLe32(bytes, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    putLe32(bytes, 0);  // length, set below
    putLe32(bytes, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC | FUNCTIONFS_HAS_SS_DESC |
                       FUNCTIONFS_ALL_CTRL_RECIP);
    for (const auto *set : sets) putLe32(bytes, descriptorCount(*set));
    for (const auto *set : sets) {
        bytes.insert(bytes.end(), set->begin(), set->end());
    }
    const uint32_t length = htole32(static_cast<uint32_t>(bytes.size()));
    std::memcpy(bytes.data() + 4, &length, sizeof length);
    return bytes;
}

void writeAll(int fd, const std::vector<uint8_t> &bytes, const char *what) {
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error(std::string("FunctionFS refused the ") + what + ": " +
                                 std::strerror(errno));
    }
}

}  // namespace

FunctionFsBoard::FunctionFsBoard(const std::string &mountPoint,
                                 std::shared_ptr<emulator::CameraBoard> board)
    : board_(std::move(board)),
      ep0_(::open((mountPoint + "/ep0").c_str(), O_RDWR)),
      maxPacket_(board_->profile().linkSpeed >= LinkSpeed::Super ? 1024 : 512) {
    if (!ep0_)
        throw std::runtime_error("cannot open " + mountPoint + "/ep0: " + std::strerror(errno));
    writeAll(ep0_.get(), functionDescriptors(board_->profile()), "descriptors");
    const usb_functionfs_strings_head noStrings{htole32(FUNCTIONFS_STRINGS_MAGIC),
                                                htole32(sizeof(usb_functionfs_strings_head)), 0, 0};
    const auto *stringBytes = reinterpret_cast<const uint8_t *>(&noStrings);
    writeAll(ep0_.get(), {stringBytes, stringBytes + sizeof noStrings}, "strings");
    const std::string bulkIn = mountPoint + "/ep1";
    bulkIn_.reset(::open(bulkIn.c_str(), O_RDWR));
    if (!bulkIn_) throw std::runtime_error("cannot open " + bulkIn + ": " + std::strerror(errno));
}

void FunctionFsBoard::serve(const std::function<void()> &enabled) {
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};
    sigaction(kWithdrawSignal, &interrupt, nullptr);
    std::thread streamer([this] { stream(); });
    streamer_ = streamer.native_handle();
    streamer.detach();
    usb_functionfs_event events[4];
    for (;;) {
        const ssize_t got = ::read(ep0_.get(), events, sizeof events);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error(std::string("reading ep0: ") + std::strerror(errno));
        for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof events[0]); ++i) {
            switch (events[i].type) {
                case FUNCTIONFS_ENABLE:
                    enabled();
                    break;
                case FUNCTIONFS_DISABLE:
                    // A board that lost its host starts its next stream on a whole frame.
                    board_->stream().discardFrameInProgress();
                    break;
                case FUNCTIONFS_SETUP:
                    answerSetup(events[i].u.setup);
                    break;
                default:
                    break;
            }
        }
    }
}

// The data stage of an OUT request is read before the board sees it, and reading it ends the
// request: only IN requests and OUT requests without data can be stalled.
void FunctionFsBoard::answerSetup(const usb_ctrlrequest &setup) {
    const uint16_t length = le16toh(setup.wLength);
    const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
    std::vector<uint8_t> out(in ? 0 : length + 1u);
    if (!in && length > 0 && ::read(ep0_.get(), out.data(), length) != length) return;
    const bool wasSingleShot = board_->singleShotSelected();
    const emulator::ControlReply reply =
        board_->control(setup.bRequestType, setup.bRequest, le16toh(setup.wValue),
                        le16toh(setup.wIndex), length, in ? nullptr : out.data());
    if (!wasSingleShot && board_->singleShotSelected()) withdrawWrite();
    // FunctionFS stalls a request when it is answered in the wrong direction.
    if (in && reply.stalled) {
        (void)::read(ep0_.get(), nullptr, 0);
    } else if (in) {
        (void)::write(ep0_.get(), reply.data.data(), reply.data.size());
    } else if (length == 0 && reply.stalled) {
        (void)::write(ep0_.get(), nullptr, 0);
    } else if (length == 0) {
        (void)::read(ep0_.get(), nullptr, 0);
    }
}

// A board switched to single-shot mode sends nothing that continuous streaming left (see
// SingleShot), not even what lies in its endpoint buffer: the streaming thread drops what it
// took from the board, and a write the host stopped reading when it stopped the stream is
// taken back. Signalled until it has seen the request, wherever it was.
void FunctionFsBoard::withdrawWrite() {
    withdrawing_ = true;
    while (withdrawing_) {
        pthread_kill(streamer_, kWithdrawSignal);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The emulation ends the host's transfer when the board has nothing more to send; on a bus
// that takes a short packet, so a zero-length one follows data that ended on a whole packet.
// The board may send again once a write has returned: the sensor's frames that came while
// the writes were blocked wait on the board as far as it holds them, and are lost beyond.
void FunctionFsBoard::stream() {
    std::vector<uint8_t> buffer(usbcam::board::kPayloadSize);
    bool transferOpen = false;
    std::chrono::steady_clock::time_point endpointFree{};
    for (;;) {
        const emulator::BulkResult result =
            board_->bulkIn(buffer.data(), buffer.size(), endpointFree);
        if (withdrawing_.exchange(false)) {
            transferOpen = false;
            continue;
        }
        if (result.status != emulator::BulkStatus::Completed) {
            if (transferOpen) {
                (void)::write(bulkIn_.get(), buffer.data(), 0);
                endpointFree = std::chrono::steady_clock::now();
            }
            transferOpen = false;
            std::this_thread::sleep_for(kIdlePoll);
            continue;
        }
        const ssize_t sent = ::write(bulkIn_.get(), buffer.data(), result.length);
        endpointFree = std::chrono::steady_clock::now();
        transferOpen = sent > 0 && static_cast<size_t>(sent) % maxPacket_ == 0;
    }
}

}  // namespace Quorvex::test
