// The emulated board's stream from a sensor on its own clock, without a host: what a transfer
// queued late gets, what the board keeps meanwhile and what it loses, and the stamps.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "emulator/board/bulk_stream.h"
#include "emulator/board/tof_frame_source.h"
#include "usbcam/board_protocol.h"

using Quorvex::emulator::BulkStatus;
using Quorvex::emulator::BulkStream;
using Quorvex::emulator::StreamFormat;
using Quorvex::emulator::TofFrameSource;
using namespace Quorvex::usbcam::board;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// A marker-stream frame of one phase image: its blocks, then the marker block.
constexpr size_t kImageBytes = TofFrameSource::kPhaseWords * 2;
constexpr size_t kMarkerAt =
    (kImageBytes + kMarkerBlockSize - 1) / kMarkerBlockSize * kMarkerBlockSize;
constexpr size_t kFrameBytes = kMarkerAt + kMarkerBlockSize;
constexpr int kGroupsPerSecond = 10;  // groups 100 ms apart, phases 250 us apart

// Board time as the stream stamps it: 100-ns ticks of the steady clock.
uint64_t ticks(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
}

struct Frame {
    unsigned int sequence;
    uint64_t stamp;
};

struct ClockCase {
    const char *name;
    size_t heldFrames;
    std::vector<unsigned int> sequences;  // of the frames sent, the late transfer's first
};

class BoardClock : public testing::TestWithParam<ClockCase> {};

// The sensor's clock started 1 s ago, and the host queued its first transfer 510 ms in: the
// frames exposed before (six groups) found none. The board keeps `heldFrames` of them, loses
// the others, and sends the later ones as they come, each stamped when it was exposed.
TEST_P(BoardClock, FramesExposedWhileNoTransferWasQueued) {
    const ClockCase &c = GetParam();
    BulkStream stream(StreamFormat::Marker, c.heldFrames);
    auto sensor = std::make_shared<TofFrameSource>(
        std::vector<uint16_t>(4 * TofFrameSource::kPhaseWords), kGroupsPerSecond);
    stream.setFrameSource(sensor);
    const Clock::time_point start = Clock::now() - milliseconds(1000);
    sensor->startClock(start);
    std::vector<Frame> frames;
    std::vector<uint8_t> transfer(kFrameBytes);
    for (size_t i = 0; i < c.sequences.size(); ++i) {
        // The first transfer was queued late; those after it were queued behind it.
        const Clock::time_point queued = i == 0 ? start + milliseconds(510) : Clock::time_point{};
        const auto result =
            stream.fill(transfer.data(), transfer.size(), ticks(Clock::now()), queued);
        ASSERT_EQ(result.status, BulkStatus::Completed);
        ASSERT_EQ(result.length, kFrameBytes);
        const uint8_t *marker = transfer.data() + kMarkerAt;
        uint64_t stamp = 0;
        for (int b = 7; b >= 0; --b) stamp = stamp << 8 | marker[kMarkerBoardTimeOffset + b];
        frames.push_back({static_cast<unsigned int>(marker[kMarkerSequenceOffset] << 8 |
                                                    marker[kMarkerSequenceOffset + 1]),
                          stamp});
    }
    std::vector<unsigned int> sequences;
    for (const Frame &f : frames) sequences.push_back(f.sequence);
    EXPECT_EQ(sequences, c.sequences);
    for (const Frame &f : frames) {
        SCOPED_TRACE(f.sequence);
        const auto exposed = start + milliseconds(100) * static_cast<int>(f.sequence / 4) +
                             std::chrono::microseconds(250) * static_cast<int>(f.sequence % 4);
        EXPECT_NEAR(static_cast<double>(f.stamp), static_cast<double>(ticks(exposed)), 10000);
    }
}

INSTANTIATE_TEST_SUITE_P(Buffers, BoardClock,
                         testing::Values(ClockCase{"NoneKept", 0, {24, 25, 26, 27, 28}},
                                         ClockCase{"AGroupKept", 4, {0, 1, 2, 3, 24, 25}}),
                         [](const testing::TestParamInfo<ClockCase> &info) {
                             return info.param.name;
                         });

// A group exposed before the transfer was queued is not sent late: the transfer waits for
// the next group, 500 ms away.
TEST(BoardClockWait, ATransferQueuedAfterAGroupWaitsForTheNext) {
    BulkStream stream(StreamFormat::Marker);
    auto sensor =
        std::make_shared<TofFrameSource>(std::vector<uint16_t>(4 * TofFrameSource::kPhaseWords), 1);
    stream.setFrameSource(sensor);
    sensor->startClock(Clock::now() - milliseconds(500));
    std::vector<uint8_t> transfer(kFrameBytes);
    const Clock::time_point queued = Clock::now() - milliseconds(100);
    EXPECT_EQ(stream.fill(transfer.data(), transfer.size(), 0, queued).status, BulkStatus::Pending);
}

}  // namespace
