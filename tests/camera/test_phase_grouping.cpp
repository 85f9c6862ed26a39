// Grouping of phase frames into bursts of four, on streams at every rate, from drivers that
// number their frames and from drivers that do not, with frames lost and streams stalled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/geometry.h"
#include "camera/phase_grouping.h"

using Quorvex::kGroupBytes;
using Quorvex::PHASE_BYTES;
using Quorvex::PHASE_COUNT;
using Quorvex::PhaseGrouping;

namespace {

constexpr int64_t kPhaseGapUs = 1500;

int64_t periodUs(int groupsPerSecond) { return 1000000 / groupsPerSecond; }

struct Frame {
    int64_t timeUs;
    uint32_t number;  // the frame's place in the camera's stream: phase = number % 4
    // Stamped on arrival: the host found the frame there instead of waiting for it.
    bool foundWaiting = false;
    // What the driver's count says: frames lost that it missed, and whether it knew.
    uint32_t countedShort = 0;
    bool countBroken = false;
};

struct Stream {
    std::vector<Frame> frames;
    bool counted = true;  // the driver's sequence numbers count frames (else they stay 0)
    PhaseGrouping::StreamStart start = PhaseGrouping::StreamStart::WithBurst;
    bool captureStamps = true;  // else the times the host received the frames
};

// The stream as read from a camera that may have been streaming before (a camera board).
Stream joinedAnywhere(Stream stream) {
    stream.start = PhaseGrouping::StreamStart::Anywhere;
    return stream;
}

// Bursts of four, kPhaseGapUs apart, one period apart, from frame `first` on; the frame
// numbers in `lost` never arrive.
Stream bursts(int groupsPerSecond, int frames, uint32_t first = 0, std::vector<uint32_t> lost = {},
              bool counted = true) {
    Stream stream;
    stream.counted = counted;
    const int64_t start = 999000;  // close to the turn of a second
    for (uint32_t n = first; n < first + static_cast<uint32_t>(frames); ++n) {
        if (std::find(lost.begin(), lost.end(), n) != lost.end()) continue;
        stream.frames.push_back(
            {start + (n / 4) * periodUs(groupsPerSecond) + (n % 4) * kPhaseGapUs, n});
    }
    return stream;
}

// Frame 6 (phase 2 of burst 1) and the rest of its burst come 8 ms late.
Stream thirdPhaseLate(bool captureStamps) {
    Stream stream = bursts(30, 40);
    stream.captureStamps = captureStamps;
    for (Frame &frame : stream.frames) {
        if (frame.number == 6 || frame.number == 7) frame.timeUs += 8000;
    }
    return stream;
}

// A camera board's bursts of four phases `phaseGapUs` apart, numbered, and stamped as a host
// stamps frames it decodes: each up to `jitterUs` late (a fixed pseudo-random draw from
// `seed`), so that a burst's stamps scatter and may even come out of order.
Stream arriving(int groupsPerSecond, int frames, int64_t phaseGapUs, int64_t jitterUs,
                uint32_t seed) {
    Stream stream;
    stream.start = PhaseGrouping::StreamStart::Anywhere;
    stream.captureStamps = false;
    uint32_t draw = seed;
    for (uint32_t n = 0; n < static_cast<uint32_t>(frames); ++n) {
        draw = draw * 1103515245u + 12345u;
        const int64_t late = static_cast<int64_t>((draw >> 8) % static_cast<uint32_t>(jitterUs));
        stream.frames.push_back(
            {1000000 + (n / 4) * periodUs(groupsPerSecond) + (n % 4) * phaseGapUs + late, n});
    }
    return stream;
}

Stream hostStamped(int groupsPerSecond, int frames, int64_t jitterUs) {
    return arriving(groupsPerSecond, frames, 250, jitterUs, 12345);
}

// hostStamped with no jitter, from a host that keeps up for `keptUpBursts` bursts and then
// falls behind: busy after each frame of phase 1, it finds the next four frames there when it
// comes back, just after the last of them arrived, and stamps them one after another. The
// long gaps it sees come before frames of phase 2.
Stream hostFallsBehind(int groupsPerSecond, int frames, uint32_t keptUpBursts) {
    Stream stream = hostStamped(groupsPerSecond, frames, 1);
    std::vector<Frame> &f = stream.frames;
    for (size_t n = keptUpBursts * 4 + 2; n + 3 < f.size(); n += 4) {
        const int64_t back = f[n + 3].timeUs + 100;
        for (size_t k = 0; k < 4; ++k) {
            f[n + k].timeUs = back + static_cast<int64_t>(k) * 20;
            f[n + k].foundWaiting = true;
        }
    }
    return stream;
}

// hostStamped with no jitter, from a host busy through every pause after `keptUpBursts` bursts:
// it finds each burst's first frame there, and waits for the other three, which its own load
// holds up by `lateUs` on the way (the frame of phase 1 and the two behind it come that late).
// The long gaps it sees come before frames of phase 1, burst after burst.
Stream hostBusyThroughPauses(int groupsPerSecond, int frames, uint32_t keptUpBursts,
                             int64_t lateUs) {
    Stream stream = hostStamped(groupsPerSecond, frames, 1);
    std::vector<Frame> &f = stream.frames;
    for (size_t n = keptUpBursts * 4; n + 3 < f.size(); n += 4) {
        f[n].foundWaiting = true;
        for (size_t k = 1; k < 4; ++k) f[n + k].timeUs += lateUs;
    }
    return stream;
}

// A link so slow that each phase frame takes 13.5 ms to arrive (a loaded host's bus, or an
// emulated one), at 3 bursts a second, stamped on arrival with up to 0.4 ms of scatter.
// With `pausesShown` the host waited through each pause; else it did not see how long it
// waited (it took each burst's first frame for one it found there).
Stream slowLink(int frames, bool pausesShown) {
    Stream stream = arriving(3, frames, 13500, 400, 777);
    for (Frame &frame : stream.frames) frame.foundWaiting = !pausesShown && frame.number % 4 == 0;
    return stream;
}

// From frame `from` on the driver's count is `by` frames short (frames before it were lost and
// not all counted); `flagged` when the driver says so with that frame.
Stream countShort(Stream stream, uint32_t from, uint32_t by, bool flagged) {
    for (Frame &frame : stream.frames) {
        if (frame.number < from) continue;
        frame.countedShort = by;
        frame.countBroken = flagged && frame.number == from;
    }
    return stream;
}

// A camera whose frames stop coming for half a second in burst 3, before its frame of phase
// `late` (2 unless given): that frame comes at the end of the stall, `afterUs` before the next
// burst on the camera's schedule; the bursts in between are lost, six more follow.
Stream stalled(int groupsPerSecond, int64_t afterUs, bool counted, uint32_t late = 2) {
    Stream stream = bursts(groupsPerSecond, 12 + static_cast<int>(late), 0, {}, counted);
    const int64_t period = periodUs(groupsPerSecond);
    const int64_t start = stream.frames.front().timeUs;
    const uint32_t resumedBurst = 3 + static_cast<uint32_t>((500000 + period - 1) / period);
    const int64_t resumed = start + resumedBurst * period;
    stream.frames.push_back({resumed - afterUs, 12 + late});
    for (uint32_t n = resumedBurst * 4; n < (resumedBurst + 6) * 4; ++n) {
        stream.frames.push_back({start + (n / 4) * period + (n % 4) * kPhaseGapUs, n});
    }
    return stream;
}

struct Outcome {
    std::vector<std::vector<uint32_t>> groups;  // frame numbers of each group handed out
    std::vector<uint64_t> skipped;              // bursts skipped before each of them
    std::vector<bool> stampsRight;              // first and last frame's times given
    std::vector<uint32_t> readyAt;              // the frame with which each was handed out
    int dropNotices = 0;
};

// Feeds the stream the way a sensor does: each frame's number is written where place() says.
Outcome group(const Stream &stream) {
    PhaseGrouping grouping(stream.start);
    grouping.reset();
    std::vector<uint8_t> dst(kGroupBytes);
    Outcome outcome;
    grouping.resume(dst.data());
    for (const Frame &frame : stream.frames) {
        const timeval stamp{static_cast<time_t>(frame.timeUs / 1000000),
                            static_cast<suseconds_t>(frame.timeUs % 1000000)};
        if (!stream.captureStamps) grouping.stampedOnArrival(frame.foundWaiting ? stamp : timeval{});
        if (frame.countBroken) grouping.countBroken();
        const uint32_t reported = stream.counted ? frame.number - frame.countedShort : 0;
        uint8_t *target = grouping.place(stamp, reported, dst.data());
        if (target != nullptr) std::memcpy(target, &frame.number, sizeof frame.number);
        if (grouping.takeDropNotice()) ++outcome.dropNotices;
        if (!grouping.groupReady()) continue;
        std::vector<uint32_t> numbers(PHASE_COUNT);
        for (int k = 0; k < PHASE_COUNT; ++k) {
            std::memcpy(&numbers[k], dst.data() + k * PHASE_BYTES, sizeof(uint32_t));
        }
        outcome.groups.push_back(numbers);
        outcome.readyAt.push_back(frame.number);
        outcome.skipped.push_back(grouping.skippedBefore());
        const auto timeOf = [&](uint32_t number) {
            for (const Frame &f : stream.frames) {
                if (f.number == number) return f.timeUs;
            }
            return int64_t{-1};
        };
        const auto us = [](const timeval &t) { return t.tv_sec * int64_t{1000000} + t.tv_usec; };
        outcome.stampsRight.push_back(us(grouping.groupStart()) == timeOf(numbers[0]) &&
                                      us(grouping.groupEnd()) == timeOf(numbers[3]));
        grouping.resume(dst.data());
    }
    return outcome;
}

struct StreamCase {
    const char *name;
    Stream stream;
    size_t fewestGroups;
    size_t mostGroups;
};

class PhaseGroupingStreams : public testing::TestWithParam<StreamCase> {};

// Every group handed out holds the four frames of one burst, phase 0 first; none is lost that
// the stream gave whole and the rules can place; the bursts between two groups are counted.
TEST_P(PhaseGroupingStreams, GroupsAreWholeBursts) {
    const StreamCase &c = GetParam();
    const Outcome outcome = group(c.stream);
    for (size_t g = 0; g < outcome.groups.size(); ++g) {
        const std::vector<uint32_t> &numbers = outcome.groups[g];
        EXPECT_EQ(numbers[0] % 4, 0u) << "group from frame " << numbers[0];
        for (int k = 1; k < PHASE_COUNT; ++k) EXPECT_EQ(numbers[k], numbers[0] + k);
        EXPECT_TRUE(outcome.stampsRight[g]) << "group from frame " << numbers[0];
        if (g > 0) {
            EXPECT_EQ(outcome.skipped[g], numbers[0] / 4 - outcome.groups[g - 1][0] / 4 - 1)
                << "group from frame " << numbers[0];
        }
    }
    EXPECT_GE(outcome.groups.size(), c.fewestGroups);
    EXPECT_LE(outcome.groups.size(), c.mostGroups);
}

INSTANTIATE_TEST_SUITE_P(
    Counted, PhaseGroupingStreams,
    testing::Values(StreamCase{"ThirtyPerSecond", bursts(30, 40), 10, 10},
                    StreamCase{"HundredFiftyPerSecond", bursts(150, 40), 10, 10},
                    StreamCase{"HundredSixtyPerSecond", bursts(160, 40), 10, 10},
                    StreamCase{"HundredSixtySixPerSecond", bursts(166, 40), 10, 10},
                    // A lost frame costs its burst only, at any rate.
                    StreamCase{"LostFrameAt166", bursts(166, 40, 0, {5}), 9, 9},
                    StreamCase{"LostFramesAcrossBurstsAt160", bursts(160, 40, 0, {3, 4, 5}), 8, 8},
                    StreamCase{"LostPhaseZeroAt30", bursts(30, 40, 0, {8}), 9, 9},
                    StreamCase{"SequenceJumpAt166",
                               bursts(166, 40, 0, {13, 14, 15, 16, 17, 18, 19, 20, 21}), 7, 7},
                    // Two whole bursts lost after a phase 0, as when a reader too late finds
                    // every buffer filled: the next frame has the next phase, of a later burst.
                    StreamCase{"TwoBurstsLostAfterPhaseZeroAt100",
                               bursts(100, 40, 0, {9, 10, 11, 12, 13, 14, 15, 16}), 7, 7},
                    // The frame after the stall came too late for its burst, which is dropped.
                    StreamCase{"StallMidBurstAt30", stalled(30, 1600, true), 9, 9},
                    StreamCase{"StallMidBurstAt166", stalled(166, 1600, true), 9, 9},
                    StreamCase{"StallBeforePhaseZeroAt30", stalled(30, 1600, true, 0), 9, 9},
                    // Phases captured more than 5 ms apart share no measurement; received that far
                    // apart, they tell nothing of their capture.
                    StreamCase{"PhaseCaptured8msLate", thirdPhaseLate(true), 9, 9},
                    StreamCase{"PhaseReceived8msLate", thirdPhaseLate(false), 10, 10}),
    [](const testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

// Without numbers a run of four closely spaced frames is a burst; the first one is handed out
// once the next burst shows where it ended.
INSTANTIATE_TEST_SUITE_P(
    Uncounted, PhaseGroupingStreams,
    testing::Values(StreamCase{"ThirtyPerSecond", bursts(30, 40, 0, {}, false), 10, 10},
                    StreamCase{"HundredFiftyPerSecond", bursts(150, 40, 0, {}, false), 10, 10},
                    StreamCase{"JoinedMidBurstAt30", bursts(30, 42, 2, {}, false), 10, 10},
                    StreamCase{"JoinedMidBurstAt150", bursts(150, 42, 2, {}, false), 10, 10},
                    StreamCase{"LostFrameAt150", bursts(150, 40, 0, {5}, false), 9, 9},
                    StreamCase{"LostLastPhaseAt30", bursts(30, 40, 0, {11}, false), 9, 9},
                    // The frame after the stall and the next burst come 1.6 ms apart: five frames
                    // in a row closely spaced are no burst, and nothing of them is handed out.
                    StreamCase{"StallMidBurstAt30", stalled(30, 1600, false), 8, 8},
                    StreamCase{"StallMidBurstAt150", stalled(150, 1600, false), 8, 8},
                    StreamCase{"StallThenPauseAt30", stalled(30, 20000, false), 9, 9},
                    // The late frame is a phase 0 after a whole burst, the next burst follows at a
                    // phase gap: the run of four it starts is in doubt (the pause before it was no
                    // usual pause) and the fifth frame shows it was no burst.
                    StreamCase{"StallBeforePhaseZeroAt30", stalled(30, 1600, false, 0), 8, 8},
                    // Bursts that follow each other with pauses as short as the gaps between phases
                    // cannot be told apart without numbers.
                    StreamCase{"HundredSixtyPerSecond", bursts(160, 40, 0, {}, false), 0, 0},
                    StreamCase{"HundredSixtySixPerSecond", bursts(166, 40, 0, {}, false), 0, 0}),
    [](const testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

// Joined at any point of the stream, the count tells the phases once three burst starts in a
// row, a whole number of bursts apart, showed where bursts begin; nothing before is handed out.
INSTANTIATE_TEST_SUITE_P(
    Joined, PhaseGroupingStreams,
    testing::Values(
        StreamCase{"AtABurstStartAt100", joinedAnywhere(bursts(100, 40)), 7, 7},
        StreamCase{"MidBurstAt30", joinedAnywhere(bursts(30, 42, 2)), 8, 8},
        StreamCase{"MidBurstWithLossesAt100", joinedAnywhere(bursts(100, 42, 2, {9, 22})), 7, 7},
        // A driver whose count did not begin with a burst after all: three burst starts in a
        // row on another slot correct it, and the 5 ms rule kept every group before whole.
        StreamCase{"CountBeganMidBurstAt30", bursts(30, 42, 2), 8, 8},
        // Host stamps a millisecond or two off: the pauses of several milliseconds still show
        // where bursts begin.
        StreamCase{"HostStampedAt30", hostStamped(30, 400, 2000), 95, 100},
        StreamCase{"HostStampedAt100", hostStamped(100, 400, 2000), 95, 100},
        // Nothing shows where bursts begin: nothing is handed out.
        StreamCase{"NoPausesAt166", joinedAnywhere(bursts(166, 40)), 0, 0},
        // A host that falls behind stamps a pattern of its own making: its long gaps say where
        // it went busy, not where bursts begin, and the count it learnt before holds.
        StreamCase{"HostFallsBehindAt30", hostFallsBehind(30, 160, 5), 37, 38},
        StreamCase{"HostFallsBehindAt100", hostFallsBehind(100, 160, 5), 37, 38},
        // A host that sees no pause, only gaps within bursts that it made long: they are no
        // nearer the pauses it saw before than the gaps between phases, and a gap of more than
        // 5 ms between arrivals says nothing of capture.
        StreamCase{"HostBusyThroughPausesAt30", hostBusyThroughPauses(30, 160, 5, 6000), 37, 38},
        StreamCase{"HostBusyThroughPausesAt100", hostBusyThroughPauses(100, 160, 5, 3000), 37, 38},
        // Phases arriving far apart on a slow link: the pauses show where bursts begin, and
        // where the host did not see them, gaps within bursts a little longer than the others
        // are no pauses.
        StreamCase{"SlowLinkPausesShown", slowLink(200, true), 46, 47},
        StreamCase{"SlowLinkPausesUnseen", slowLink(200, false), 0, 0},
        // Frames lost uncounted, and the driver knows: where bursts begin is learnt again.
        StreamCase{"CountShortAt100", countShort(joinedAnywhere(bursts(100, 80, 0, {20, 21, 22})),
                                                 23, 2, true), 12, 14},
        StreamCase{"CountShortHostStampedAt30",
                   countShort(hostStamped(30, 400, 2000), 201, 1, true), 90, 98}),
    [](const testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

struct NoticeCase {
    const char *name;
    Stream stream;
    int notices;
};

class PhaseGroupingNotices : public testing::TestWithParam<NoticeCase> {};

// Dropped groups are said once per streak; the rest of a burst at the start is no news.
TEST_P(PhaseGroupingNotices, OncePerStreak) {
    EXPECT_EQ(group(GetParam().stream).dropNotices, GetParam().notices);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseGroupingNotices,
    testing::Values(NoticeCase{"WholeStream", bursts(166, 40), 0},
                    NoticeCase{"JoinedMidBurst", bursts(30, 42, 2, {}, false), 0},
                    NoticeCase{"TwoLossesApart", bursts(166, 40, 0, {5, 21}), 2},
                    NoticeCase{"TwoLossesInARow", bursts(166, 40, 0, {5, 9}), 1},
                    NoticeCase{"NoBurstStartEver", bursts(166, 40, 0, {}, false), 1}),
    [](const testing::TestParamInfo<NoticeCase> &info) { return info.param.name; });

// Without numbers, a reader busy with a group while the next burst comes may lose frames of it
// (v4l2loopback keeps no queue for a reader that falls behind). The whole bursts after it keep
// the stream's rhythm: each is handed out with its last frame, not only once the next burst
// begins, so that the reader's work on it falls into the pause rather than into that burst.
TEST(PhaseGrouping, WholeBurstInRhythmAfterLostFramesIsHandedOutAtOnce) {
    const Outcome outcome = group(bursts(30, 28, 0, {13, 14}, false));
    const auto after = std::find_if(outcome.groups.begin(), outcome.groups.end(),
                                    [](const std::vector<uint32_t> &g) { return g[0] == 16; });
    ASSERT_NE(after, outcome.groups.end()) << "the burst after the one that lost frames";
    EXPECT_EQ(outcome.readyAt[static_cast<size_t>(after - outcome.groups.begin())], 19u);
}

TEST(PhaseGrouping, ResetForgetsTheStream) {
    Stream stream = bursts(166, 6);
    PhaseGrouping grouping;
    std::vector<uint8_t> dst(kGroupBytes);
    const auto feed = [&](const Frame &frame) {
        const timeval stamp{0, static_cast<suseconds_t>(frame.timeUs % 1000000)};
        return grouping.place(stamp, frame.number, dst.data());
    };
    feed(stream.frames[0]);
    feed(stream.frames[1]);
    grouping.reset();
    // After a reset the stream begins again: its first frame is phase 0, whatever its number.
    for (int k = 0; k < PHASE_COUNT; ++k) {
        EXPECT_EQ(feed(stream.frames[2 + k]), dst.data() + k * PHASE_BYTES);
    }
    EXPECT_TRUE(grouping.groupReady());
}

}  // namespace
