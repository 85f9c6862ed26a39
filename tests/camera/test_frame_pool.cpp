// The frame pool seen through requestFrame and releaseFrame while the capture thread runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "tests/camera/camera_fixture.h"

using namespace Quorvex;
using namespace QuorvexTest;

namespace {

using FramePool = CameraTest;

TEST_F(FramePool, NobodyRequestingRecyclesOldestAndCapsReadyCountAtThree) {
    initAndStart();
    script->allow(10);
    script->waitForEntered(11);  // frame 10 is published; the oldest ready node is refilling
    LinkNode *a = camera->requestFrame(-1);
    LinkNode *b = camera->requestFrame(-1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(frameNumber(a), 9);
    EXPECT_EQ(frameNumber(b), 10);
    // The third of three counted signals finds no ready node.
    EXPECT_EQ(withoutBlocking([&] { return camera->requestFrame(-1); }), nullptr);
    // The count never went above three, so the next request waits for frame 11 (free nodes
    // given back first, so that the capture thread does not recycle frame 11 at once).
    ASSERT_EQ(camera->releaseFrame(a), 0);
    ASSERT_EQ(camera->releaseFrame(b), 0);
    auto next = std::async(std::launch::async, [&] { return camera->requestFrame(-1); });
    script->allow(1);
    LinkNode *c = next.get();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(frameNumber(c), 11);
}

TEST_F(FramePool, ZeroTimeoutPollsWithoutConsumingACount) {
    initAndStart();
    EXPECT_EQ(camera->requestFrame(0), nullptr);
    script->allow(1);
    script->waitForEntered(2);
    LinkNode *frame = camera->requestFrame(0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frameNumber(frame), 1);
    // Frame 1's count is still there: a waiting request returns at once, with nothing ready.
    EXPECT_EQ(withoutBlocking([&] { return camera->requestFrame(-1); }), nullptr);
}

TEST_F(FramePool, PositiveTimeoutExpiresWithoutFrame) {
    initAndStart();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(camera->requestFrame(100), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
}

TEST_F(FramePool, WaitingRequestsReturnTheFramePublishedMeanwhile) {
    initAndStart();
    for (int16_t timeout : {int16_t{-1}, int16_t{30000}}) {
        auto pending =
            std::async(std::launch::async, [&] { return camera->requestFrame(timeout); });
        script->allow(1);
        LinkNode *frame = pending.get();
        ASSERT_NE(frame, nullptr) << "timeout " << timeout;
        EXPECT_EQ(camera->releaseFrame(frame), 0);
    }
}

TEST_F(FramePool, WaitingRequestGivesUpWhenNoCaptureRuns) {
    EXPECT_EQ(withoutBlocking([&] { return camera->requestFrame(-1); }), nullptr)
        << "never started";
    initAndStart();
    auto request = std::async(std::launch::async, [&] { return camera->requestFrame(-1); });
    auto stopping = std::async(std::launch::async, [&] { return camera->stop(); });
    EXPECT_EQ(withoutBlocking([&] { return request.get(); }), nullptr) << "woken by stop";
    script->allow(1);  // lets the capture cycle in progress end, so that stop can join it
    EXPECT_EQ(stopping.get(), 0);
}

TEST_F(FramePool, ReleasedNodeIsRefilledFirst) {
    initAndStart();
    script->allow(1);
    script->waitForEntered(2);
    LinkNode *first = camera->requestFrame(-1);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(camera->releaseFrame(first), 0);
    script->allow(2);  // frame 2 lands in the node already refilling; frame 3 ...
    script->waitForEntered(4);
    EXPECT_NE(camera->requestFrame(-1), first);
    LinkNode *third = camera->requestFrame(-1);
    EXPECT_EQ(third, first) << "... in the released node";
    EXPECT_EQ(frameNumber(third), 3);
}

TEST_F(FramePool, ReleaseAcceptsOnlyFramesThisCameraLends) {
    initAndStart();
    auto otherScript = std::make_shared<SensorScript>();
    QuorvexTOFCamera other("/nonexistent", scriptedFactory(otherScript));
    ASSERT_EQ(other.init(CSI, RAW, 0), 0);
    ASSERT_EQ(other.start(), 0);
    LinkNode *foreign = other.requestFrame(-1);
    ASSERT_NE(foreign, nullptr);

    script->allow(1);
    LinkNode *mine = camera->requestFrame(-1);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(camera->releaseFrame(nullptr), -1);
    EXPECT_EQ(camera->releaseFrame(foreign), -1);
    EXPECT_EQ(camera->releaseFrame(mine), 0);
    EXPECT_EQ(camera->releaseFrame(mine), -1) << "released twice";
    EXPECT_EQ(other.releaseFrame(foreign), 0);
    other.stop();
}

TEST_F(FramePool, AllThreeHeldIdlesCaptureUntilOneIsReleased) {
    initAndStart();
    openGate();
    // The capture thread retakes a published frame 20 us later, so keep asking until the
    // caller has won all three.
    std::set<LinkNode *> held;
    for (int attempt = 0; attempt < 1000000 && held.size() < 3; ++attempt) {
        if (LinkNode *frame = camera->requestFrame(-1)) held.insert(frame);
    }
    ASSERT_EQ(held.size(), 3u);
    const int entered = script->entered();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(script->entered(), entered) << "the capture thread needs a node to fill";
    for (int i = 0; i < 4; ++i) camera->requestFrame(1);  // use up any remaining counts
    EXPECT_EQ(camera->requestFrame(10), nullptr);

    ASSERT_EQ(camera->releaseFrame(*held.begin()), 0);
    script->waitForEntered(entered + 1);
}

TEST_F(FramePool, FailedGetFrameStillPublishesTheNode) {
    script->frameResult = -1;
    initAndStart(DEPTH);
    script->allow(1);
    EXPECT_NE(camera->requestFrame(-1), nullptr);
}

}  // namespace
