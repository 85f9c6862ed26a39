// Grouping of phase frames into bursts of four, on streams at ordinary and at high rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "camera/phase_grouping.h"

using Quorvex::PhaseGrouping;

namespace {

struct Frame {
    int64_t timeUs;
    uint32_t sequence;
};

// Frames of a camera sending bursts of four, gapUs apart, periodUs apart from burst to burst,
// starting at phase `firstPhase`; the frame numbers in `lost` never arrive.
std::vector<Frame> burstStream(int64_t periodUs, int64_t gapUs, int frames, int firstPhase = 0,
                               std::vector<int> lost = {}) {
    std::vector<Frame> stream;
    const int64_t start = 999000;  // close to the turn of a second
    for (int n = firstPhase; n < firstPhase + frames; ++n) {
        if (std::find(lost.begin(), lost.end(), n) != lost.end()) continue;
        stream.push_back({start + (n / 4) * periodUs + (n % 4) * gapUs, static_cast<uint32_t>(n)});
    }
    return stream;
}

// The phase (frame number modulo 4) of the first frame of every group formed, fed the way the
// sensor feeds the grouping.
std::vector<int> groupStarts(const std::vector<Frame> &stream) {
    PhaseGrouping grouping;
    std::vector<int> starts;
    std::vector<uint32_t> group;
    for (const Frame &frame : stream) {
        const timeval stamp{static_cast<time_t>(frame.timeUs / 1000000),
                            static_cast<suseconds_t>(frame.timeUs % 1000000)};
        if (grouping.startsGroup(stamp, frame.sequence, static_cast<int>(group.size()))) {
            group.clear();
        }
        group.push_back(frame.sequence);
        if (group.size() == 4) {
            starts.push_back(static_cast<int>(group.front() % 4));
            group.clear();
        }
    }
    return starts;
}

struct StreamCase {
    const char *name;
    std::vector<Frame> stream;
    size_t groups;
    size_t checkedFrom;  // groups before this one are not checked
};

class PhaseGroupingStreams : public testing::TestWithParam<StreamCase> {};

// Every group checked holds one whole burst, phase 0 first.
TEST_P(PhaseGroupingStreams, GroupsHoldWholeBursts) {
    const StreamCase &c = GetParam();
    const std::vector<int> starts = groupStarts(c.stream);
    ASSERT_EQ(starts.size(), c.groups);
    for (size_t g = c.checkedFrom; g < starts.size(); ++g) EXPECT_EQ(starts[g], 0) << "group " << g;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, PhaseGroupingStreams,
    testing::Values(
        StreamCase{"ThirtyPerSecond", burstStream(33333, 1500, 40), 10, 0},
        StreamCase{"HundredFiftyPerSecond", burstStream(6666, 1500, 40), 10, 0},
        // A frame lost in a burst costs that burst; the next one is whole again.
        StreamCase{"LostFrameAtHighRate", burstStream(6666, 1500, 40, 0, {5}), 9, 0},
        StreamCase{"LostFrameAtOrdinaryRate", burstStream(33333, 1500, 40, 0, {14}), 9, 0},
        // Joining a stream in the middle of a burst: at ordinary rates the pause is longer than
        // 5 ms; at high rates the longer pause between bursts shows where a burst begins. The
        // very first group has nothing before it to go by.
        StreamCase{"JoinedMidBurstAtOrdinaryRate", burstStream(33333, 1500, 42, 2), 10, 0},
        StreamCase{"JoinedMidBurstAtHighRate", burstStream(6666, 1500, 42, 2), 10, 1}),
    [](const testing::TestParamInfo<StreamCase> &info) { return info.param.name; });

TEST(PhaseGrouping, ResetForgetsThePreviousFrame) {
    PhaseGrouping grouping;
    EXPECT_FALSE(grouping.startsGroup({100, 0}, 7, 0));
    grouping.reset();
    // Without a previous frame nothing counts as lost or late.
    EXPECT_FALSE(grouping.startsGroup({500, 0}, 1, 0));
    EXPECT_FALSE(grouping.startsGroup({500, 1000}, 2, 1));
    EXPECT_TRUE(grouping.startsGroup({500, 2000}, 4, 2)) << "frame 3 was lost";
}

}  // namespace
