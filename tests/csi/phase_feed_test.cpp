// The feed of a replayed recording's groups: each frame gets its own group's phase, the groups
// before it are let go, and the reader is asked for the group a frame waits for.
#include "emulator/v4l2/phase_feed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/geometry.h"

namespace Quorvex::emulator {
namespace {

// Phase p of group g holds 4 g + p + 1 in every word.
std::vector<uint16_t> group(uint64_t g) {
    std::vector<uint16_t> words(4 * kFramePixels);
    for (int p = 0; p < 4; ++p) {
        std::fill(words.begin() + p * kFramePixels, words.begin() + (p + 1) * kFramePixels,
                  static_cast<uint16_t>(4 * g + p + 1));
    }
    return words;
}

constexpr int64_t kPut = -1;       // the step hands in its group (or finds it refused)
constexpr int64_t kNotThere = -1;  // the frame's group has not come

struct Step {
    int64_t frame;  // kPut: hand in `value`; else ask for this frame
    int64_t value;  // the group handed in, or the group whose phase the frame gets
    bool taken = true;
};

struct FeedCase {
    const char *name;
    uint64_t groups;
    size_t ahead;
    std::vector<Step> steps;
    uint64_t wanted;  // the group asked for at the end
    bool room;
};

class PhaseFeedSteps : public testing::TestWithParam<FeedCase> {};

TEST_P(PhaseFeedSteps, FramesGetTheirGroupsAndTheReaderIsAskedForTheNext) {
    const FeedCase &c = GetParam();
    PhaseFeed feed(c.groups, c.ahead);
    for (const Step &step : c.steps) {
        if (step.frame == kPut) {
            EXPECT_EQ(feed.put(static_cast<uint64_t>(step.value), group(step.value)), step.taken)
                << "group " << step.value;
            continue;
        }
        const uint16_t *image = feed.image(static_cast<uint64_t>(step.frame));
        if (step.value == kNotThere) {
            EXPECT_EQ(image, nullptr) << "frame " << step.frame;
        } else {
            ASSERT_NE(image, nullptr) << "frame " << step.frame;
            EXPECT_EQ(image[kFramePixels - 1], 4 * step.value + step.frame % 4 + 1)
                << "frame " << step.frame;
        }
    }
    EXPECT_EQ(feed.wanted(), c.wanted);
    EXPECT_EQ(feed.hasRoom(), c.room);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PhaseFeedSteps,
    testing::Values(
        FeedCase{"TheFirstFramesPlayTheFirstGroup",
                 3,
                 2,
                 {{kPut, 0}, {kPut, 1}, {0, 0}, {3, 0}},
                 2,
                 false},
        FeedCase{"ALaterGroupLetsTheEarlierGo", 3, 2, {{kPut, 0}, {kPut, 1}, {5, 1}}, 2, true},
        FeedCase{"AFullFeedTakesNoMore", 3, 2, {{kPut, 0}, {kPut, 1}, {kPut, 2, false}}, 2, false},
        FeedCase{"AGroupNotWantedIsRefused", 3, 2, {{kPut, 1, false}}, 0, true},
        FeedCase{"AFrameWaitsForAGroupNotThere", 3, 2, {{0, kNotThere}}, 0, true},
        FeedCase{"TheGroupsLoop",
                 3,
                 3,
                 {{kPut, 0}, {kPut, 1}, {kPut, 2}, {9, 2}, {kPut, 0}, {12, 0}, {14, 0}},
                 1,
                 true},
        FeedCase{
            "ASkippedGroupIsAskedForAnew", 5, 2, {{kPut, 0}, {kPut, 1}, {12, kNotThere}}, 3, true},
        FeedCase{"ANewStreamAsksForGroupZeroAgain",
                 5,
                 2,
                 {{kPut, 0}, {kPut, 1}, {4, 1}, {kPut, 2}, {0, kNotThere}, {kPut, 0}, {1, 0}},
                 1,
                 true}),
    [](const testing::TestParamInfo<FeedCase> &info) { return info.param.name; });

}  // namespace
}  // namespace Quorvex::emulator
