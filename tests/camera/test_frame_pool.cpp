// The frame pool seen through requestFrame and releaseFrame while the capture thread runs.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "tests/camera/camera_fixture.h"

using namespace Quorvex;
using namespace Quorvex::test;

namespace {

using FramePool = CameraTest;

TEST_F(FramePool, NobodyRequestingKeepsTheNewestThreeFrames) {
    initAndStart();
    script->allow(10);
    script->waitForEntered(11);  // frame 10 is published; frame 11 is being read
    for (int expected : {8, 9, 10}) {
        LinkNode *frame = camera->requestFrame(-1);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frameNumber(frame), expected);
    }
    EXPECT_EQ(camera->requestFrame(50), nullptr) << "every frame handed out is a new one";
}

TEST_F(FramePool, ZeroTimeoutPollsAndEveryReadyFrameIsHandedOut) {
    initAndStart();
    EXPECT_EQ(camera->requestFrame(0), nullptr);
    script->allow(2);
    script->waitForEntered(3);
    LinkNode *first = camera->requestFrame(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(frameNumber(first), 1);
    // A poll leaves nothing behind that could make a later wait return empty-handed.
    LinkNode *second = withoutBlocking([&] { return camera->requestFrame(1000); });
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(frameNumber(second), 2);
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
    script->allow(1);  // frame 2, read meanwhile, goes into the node given back
    LinkNode *second = camera->requestFrame(-1);
    EXPECT_EQ(second, first);
    EXPECT_EQ(frameNumber(second), 2);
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

// Results of getFrame that bring no group publish nothing; the next real group is handed out.
TEST_F(FramePool, OnlyDeliveredGroupsArePublished) {
    for (int empty : {kFrameFailed, kFrameNotYet}) {
        freshCamera();
        script->frameResult = empty;
        const int before = script->frameValue;
        initAndStart();
        script->allow(3);
        script->waitForEntered(4);
        EXPECT_EQ(camera->requestFrame(30), nullptr) << empty;
        {
            std::lock_guard<std::mutex> guard(script->lock);
            script->frameResult = 0;
        }
        script->allow(1);
        LinkNode *frame = camera->requestFrame(-1);
        ASSERT_NE(frame, nullptr) << empty;
        EXPECT_EQ(frameNumber(frame), before + 4) << "the three reads before brought nothing";
        openGate();
    }
}

// A device that is gone ends the waits in progress at once, whatever their time-outs, and
// every later wait: no frame can come until the camera is opened again.
TEST_F(FramePool, ADeviceGoneEndsEveryWaitAtOnceUntilTheNextStart) {
    initAndStart();
    std::vector<std::future<LinkNode *>> waits;
    for (int16_t timeout : {int16_t{30000}, int16_t{10000}}) {
        waits.push_back(std::async(std::launch::async,
                                   [this, timeout] { return camera->requestFrame(timeout); }));
    }
    {
        std::lock_guard<std::mutex> guard(script->lock);
        script->frameResult = kFrameGone;
    }
    script->allow(1);
    for (auto &wait : waits) EXPECT_EQ(withoutBlocking([&] { return wait.get(); }), nullptr);
    EXPECT_TRUE(camera->isDisconnected());
    EXPECT_FALSE(camera->isCapturing());
    EXPECT_EQ(withoutBlocking([&] { return camera->requestFrame(-1); }), nullptr);
    EXPECT_EQ(camera->lastError(), "reading a frame from /dev/video0 failed");
    EXPECT_EQ(script->entered(), 1) << "a device that is gone is not read again";

    EXPECT_EQ(camera->stop(), 0);
    script->frameResult = 0;
    initAndStart();
    EXPECT_FALSE(camera->isDisconnected());
    script->allow(1);
    EXPECT_NE(camera->requestFrame(-1), nullptr);
}

// A sensor that keeps failing is asked again after a growing pause, not in a busy loop, and
// the failure is reported once, not per read.
TEST_F(FramePool, AFailingSensorIsRetriedCalmlyAndReportedOnce) {
    script->frameResult = kFrameFailed;
    initAndStart();
    testing::internal::CaptureStderr();
    // Pauses of 5, 10, 20 and 40 ms come before the fifth read: at least 75 ms, where a busy
    // loop would take next to nothing. Slowness of the machine only lengthens it.
    const auto begin = std::chrono::steady_clock::now();
    openGate();
    script->waitForEntered(5);
    const auto fifthRead = std::chrono::steady_clock::now() - begin;
    {
        std::lock_guard<std::mutex> guard(script->lock);
        script->frameResult = 0;
    }
    ASSERT_NE(camera->requestFrame(2000), nullptr);
    camera->stop();
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_GE(fifthRead, std::chrono::milliseconds(75));
    const std::string report = "/dev/video0 failed; retrying";
    EXPECT_NE(messages.find(report), std::string::npos) << messages;
    EXPECT_EQ(messages.find(report), messages.rfind(report)) << messages;
    EXPECT_NE(messages.find("again after"), std::string::npos) << messages;
}

// A streak of one failed read is reported once, and its end once: a board that loses a few
// frames now and then (a gap in its sequence numbers) says so once a time, not twice.
TEST_F(FramePool, OneFailedReadIsReportedOnceAndItsEndOnce) {
    script->frameResult = kFrameFailed;
    initAndStart();
    testing::internal::CaptureStderr();
    script->allow(1);
    script->waitForEntered(2);  // the failed read returned, the next one waits at the gate
    {
        std::lock_guard<std::mutex> guard(script->lock);
        script->frameResult = 0;
    }
    script->allow(1);
    LinkNode *frame = camera->requestFrame(2000);
    openGate();
    camera->stop();
    const std::string messages = testing::internal::GetCapturedStderr();
    ASSERT_NE(frame, nullptr);
    const std::string report = "/dev/video0 failed; retrying";
    EXPECT_NE(messages.find(report), std::string::npos) << messages;
    EXPECT_EQ(messages.find(report), messages.rfind(report)) << messages;
    EXPECT_NE(messages.find("again after 1 failed read"), std::string::npos) << messages;
}

}  // namespace
