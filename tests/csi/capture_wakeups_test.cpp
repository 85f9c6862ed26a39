// The capture thread wakes once per burst, not once per phase frame: waking an idle core is
// most of what capture costs. Wake-ups are counted (the thread's voluntary context switches),
// never timed; the pacing rules are checked alone, step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

#include "camera/burst_pacing.h"
#include "camera/tof_camera.h"
#include "emulator/v4l2/virtual_camera.h"
#include "tests/support/scene_oracle.h"
#include "tests/support/thread_usage.h"

namespace Quorvex {
namespace {

using emulator::LineLayout;
using emulator::VirtualCsiCamera;

constexpr int kNodeIndex = 6;

struct WakeupCase {
    const char *name;
    bool newestWhenLagging;  // the node drops frames while its reader lags (v4l2loopback)
};

void PrintTo(const WakeupCase &row, std::ostream *out) { *out << row.name; }

class CaptureWakeups : public testing::TestWithParam<WakeupCase> {};

// 300 groups at 30 groups/s, every one checked against the scene. A node that fills its queued
// buffers in order costs one wake-up a group. On a node that drops frames while its reader
// lags, the camera goes back to a wake-up per frame; groups are lost there whenever the machine
// keeps the capture thread from running for three phase gaps, and each costs wake-ups too, so
// only the frames are held to be right.
TEST_P(CaptureWakeups, PerGroup) {
    const WakeupCase &row = GetParam();
    constexpr int kWarmUp = 10;
    constexpr int kGroups = 300;
    emulator::serveBoardModel(std::string("Raspberry Pi 4 Model B Rev 1.4"));
    VirtualCsiCamera node(kNodeIndex, LineLayout::Plain, 30);
    const std::vector<emulator::Scene> scenes = {emulator::boxScene()};
    ASSERT_TRUE(node.setPhases(test::scenePhases(scenes, 0)));
    node.handNewestWhenLagging(row.newestWhenLagging);
    {
        QuorvexTOFCamera camera;
        ASSERT_EQ(camera.init(CSI, DEPTH, kNodeIndex), 0) << camera.lastError();
        ASSERT_EQ(camera.start(), 0) << camera.lastError();
        std::optional<test::ThreadUsageMeter> meter;
        uint64_t firstIndex = 0;
        uint64_t lastIndex = 0;
        int wrong = 0;
        for (int i = 0; i < kWarmUp + kGroups; ++i) {
            if (i == kWarmUp) meter.emplace();
            LinkNode *frame = camera.requestFrame(2000);
            ASSERT_NE(frame, nullptr) << camera.lastError();
            const auto *depth = static_cast<const float *>(frame->data->getData(DEPTH_FRAME));
            if (!test::showsOneOf(depth, scenes)) ++wrong;
            if (i == kWarmUp) firstIndex = frame->index;
            lastIndex = frame->index;
            camera.releaseFrame(frame);
        }
        // The capture thread is the camera's only thread.
        const test::UsageSplit used = meter->since();
        const double capture = double(used.sdk.wakeups) / kGroups;
        const double caller = double(used.caller.wakeups) / kGroups;
        std::printf("%s: wake-ups per group: capture thread %.2f, caller %.2f; %llu groups lost\n",
                    row.name, capture, caller,
                    static_cast<unsigned long long>(lastIndex - firstIndex + 1 - kGroups));
        EXPECT_EQ(wrong, 0);
        if (!row.newestWhenLagging) {
            EXPECT_LE(capture, 1.25);
            EXPECT_LE(lastIndex - firstIndex + 1 - kGroups, 1u) << "groups lost after the warm-up";
        }
        EXPECT_EQ(camera.stop(), 0);
    }
    emulator::serveBoardModel(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Nodes, CaptureWakeups,
                         testing::Values(WakeupCase{"FillsQueuedBuffersInOrder", false},
                                         WakeupCase{"HandsNewestWhenLagging", true}),
                         [](const testing::TestParamInfo<WakeupCase> &info) {
                             return std::string(info.param.name);
                         });

// The pacing rules, one step after another: what each event does to the next wake-up.
TEST(BurstPacing, LearnsThePeriodAndFallsBackForGood) {
    BurstPacing pacing;
    EXPECT_FALSE(pacing.wakeAt()) << "nothing known";
    pacing.groupTaken(1000000, false);
    EXPECT_FALSE(pacing.wakeAt()) << "one group shows no period";
    pacing.groupTaken(1033333, false);
    ASSERT_TRUE(pacing.wakeAt());
    EXPECT_EQ(*pacing.wakeAt(), 1033333 + 33333 + 300) << "the next end, plus the least margin";
    pacing.groupTaken(1100000, true);
    EXPECT_EQ(*pacing.wakeAt(), 1100000 + 33333 + 300) << "a loss keeps the period";
    pacing.cameLate(2000);
    EXPECT_EQ(*pacing.wakeAt(), 1100000 + 33333 + 2300) << "late: that much more room";
    pacing.cameLate(50000);
    EXPECT_EQ(*pacing.wakeAt(), 1100000 + 33333 + 33333 / 4) << "at most a quarter period";
    pacing.groupTaken(1133333, false);
    EXPECT_FALSE(pacing.wakeAt()) << "four groups in, one is read as it comes, to measure";
    pacing.learnDelivery(1133333, 1133333, true);
    ASSERT_TRUE(pacing.wakeAt());
    EXPECT_LT(*pacing.wakeAt(), 1133333 + 33333 + 33333 / 4) << "on time: the room shrinks";
    pacing.restart();
    EXPECT_FALSE(pacing.wakeAt()) << "a new stream learns again";
    pacing.groupTaken(2000000, false);
    pacing.groupTaken(2033333, false);
    pacing.brokenAfterSleep();
    EXPECT_FALSE(pacing.wakeAt());
    pacing.restart();
    pacing.groupTaken(3000000, false);
    pacing.groupTaken(3033333, false);
    EXPECT_FALSE(pacing.wakeAt()) << "a device that dropped frames stays waited for per frame";
}

// A reader that sleeps until each burst should be readable, against a device whose bursts end
// one period apart and become readable `delivery` after their stamps (from group `change` on,
// `laterDelivery`). After each wake-up the reader takes what is there and costs `busy`. The
// time from a group's stamp to its read must settle near the delivery, whatever the sleeps
// do to the samples: a frame found waiting on waking says only that it came before.
struct DeliveryCase {
    const char *name;
    int64_t delivery;
    int64_t laterDelivery;
};

TEST(BurstPacing, DeliveryEstimateSettlesWhateverTheSleepsDo) {
    constexpr int64_t kPeriodUs = 33333;
    constexpr int64_t kBusyUs = 400;
    constexpr int kGroups = 4000;
    constexpr int kChange = 1000;
    const DeliveryCase cases[] = {{"steady", 5000, 5000},
                                  {"grows", 5000, 12000},
                                  {"shrinks", 12000, 2000},
                                  {"board clock behind", -40000, -40000}};
    for (const DeliveryCase &row : cases) {
        SCOPED_TRACE(row.name);
        BurstPacing pacing;
        int64_t worstLate = 0;
        int64_t lastLate = 0;
        int waits = 0;
        for (int k = 0; k < kGroups; ++k) {
            const int64_t endUs = 1000000 + k * kPeriodUs;
            const int64_t readableUs = endUs + (k < kChange ? row.delivery : row.laterDelivery);
            const std::optional<int64_t> wake = pacing.wakeAt();
            const bool waited = !wake || *wake < readableUs;
            const int64_t readUs = (waited ? readableUs : *wake) + kBusyUs;
            // As the reader tells it: a frame waited for after a sleep may have been there.
            pacing.learnDelivery(endUs, readUs, waited && !wake);
            pacing.groupTaken(endUs, false);
            if (wake && waited) pacing.cameLate(readableUs - *wake);
            // Past the change, once the estimate had time to follow it.
            lastLate = readUs - readableUs;
            if (k > kChange + 1600) {
                worstLate = std::max(worstLate, lastLate);
                waits += waited ? 1 : 0;
            }
        }
        EXPECT_LT(worstLate, kPeriodUs / 4 + 2 * kBusyUs) << "read within a quarter period of "
                                                             "being readable";
        EXPECT_LT(lastLate, 2000) << "and settled close to it";
        EXPECT_LT(waits, (kGroups - kChange - 1600) / 10) << "mostly in one wake-up a group";
    }
}

}  // namespace
}  // namespace Quorvex
