// Camera initialisation, start and stop, and what each does to the sensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/camera/camera_fixture.h"

using namespace Quorvex;
using namespace Quorvex::test;

namespace {

using CameraLifecycle = CameraTest;

TEST_F(CameraLifecycle, InitReturnsTheSensorsOpenResult) {
    // The result 1 comes back unchanged as well, so init hands on the sensor's own value instead
    // of reducing it to 0 or -1.
    for (int result : {0, -1, 1}) {
        script->openResult = result;
        EXPECT_EQ(camera->init(CSI, DEPTH, 0), result);
        EXPECT_EQ(camera->init(USB, DEPTH, 0), result);
    }
}

TEST_F(CameraLifecycle, InitHandsEachSensorItsDevice) {
    // A CSI device number becomes a path, so 3 gives /dev/video3, while USB passes the bare index
    // with an empty path. initFromFile passes both the path and the index it was given.
    ASSERT_EQ(camera->init(CSI, DEPTH, 3), 0);
    EXPECT_EQ(script->lastPath, "/dev/video3");
    ASSERT_EQ(camera->init(USB, DEPTH, 2), 0);
    EXPECT_EQ(script->lastPath, "");
    EXPECT_EQ(script->lastIndex, 2);
    ASSERT_EQ(camera->initFromFile(DEPTH, "/etc/camera.cfg", 37.5e6f, 5), 0);
    EXPECT_EQ(script->lastPath, "/etc/camera.cfg");
    EXPECT_EQ(script->lastIndex, 5);
    // Three inits give two destroys, because the first had no sensor to replace.
    EXPECT_EQ(script->count("destroy"), 2) << "each init replaces the previous sensor";
}

TEST_F(CameraLifecycle, InitFromFileWithoutPathChangesNothing) {
    // The null path is refused before any sensor is called, so the camera still counts as never
    // initialised and start fails too.
    EXPECT_EQ(camera->initFromFile(DEPTH, nullptr, 75e6f, 0), -1);
    EXPECT_TRUE(script->calls.empty());
    EXPECT_EQ(camera->start(), -1);
}

TEST_F(CameraLifecycle, InitFromFileFrequencyScalesDepth) {
    flatFrames();
    const struct {
        // One phase turn spans c / (2f), about 2 m at 75 MHz and 4 m at 37.5 MHz. Range alone
        // would only double the depth, but the phase images also change roles from 37.6 MHz up, so
        // the same samples read as a quarter turn (0.5 m) at 75 MHz and as half a turn (2 m) at
        // 37.5 MHz.
        float frequency;
        float depth;
    } cases[] = {{75e6f, 0.5f}, {37.5e6f, 2.0f}};
    for (const auto &c : cases) {
        // A capturing camera refuses init, so each frequency needs a camera of its own.
        freshCamera();
        ASSERT_EQ(camera->initFromFile(DEPTH, "camera.cfg", c.frequency, 0), 0);
        ASSERT_EQ(camera->start(), 0);
        script->allow(1);
        LinkNode *frame = camera->requestFrame(-1);
        ASSERT_NE(frame, nullptr);
        EXPECT_NEAR(static_cast<float *>(frame->data->getData(DEPTH_FRAME))[0], c.depth, 1e-6);
    }
}

TEST_F(CameraLifecycle, PoolHoldsTheBuffersOfTheOutputType) {
    for (OutputType type : {RAW, DEPTH}) {
        freshCamera();
        initAndStart(type);
        script->allow(1);
        LinkNode *frame = camera->requestFrame(-1);
        ASSERT_NE(frame, nullptr);
        // getData returns null for a buffer the pool was not built with, so each line compares
        // presence with what the type calls for: raw alone, or depth together with amplitude.
        EXPECT_EQ(frame->data->getData(RAW_FRAME) != nullptr, type == RAW);
        EXPECT_EQ(frame->data->getData(DEPTH_FRAME) != nullptr, type == DEPTH);
        EXPECT_EQ(frame->data->getData(AMPLITUDE_FRAME) != nullptr, type == DEPTH);
    }
}

TEST_F(CameraLifecycle, StartNeedsAnOpenSensor) {
    EXPECT_EQ(camera->start(), -1) << "before any init";
    script->openResult = -1;
    camera->init(CSI, DEPTH, 0);
    EXPECT_EQ(camera->start(), -1) << "after a failed open";
    // Both refusals happen inside the camera, before the sensor's own start is reached.
    EXPECT_EQ(script->count("start"), 0);
}

// A sensor that did not start is never asked for frames; stop still closes it.
TEST_F(CameraLifecycle, StartThatFailsRunsNoCapture) {
    script->startResult = -1;
    ASSERT_EQ(camera->init(CSI, DEPTH, 0), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(camera->start(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("start: /dev/video0 did not start"),
              std::string::npos);
    EXPECT_NE(camera->lastError().find("did not start"), std::string::npos);
    // A frame is made available first, so a capture thread running by mistake would not be held
    // back for want of one.
    script->allow(1);
    // With no capture thread no frame can arrive, so the request has to return null instead of
    // waiting.
    EXPECT_EQ(withoutBlocking([&] { return camera->requestFrame(-1); }), nullptr);
    EXPECT_EQ(script->entered(), 0);
    EXPECT_EQ(camera->start(), -1) << "stop comes first";
    // After a failed start, stop returns normally and closes the sensor, whereas a camera that was
    // opened but never started makes it throw.
    EXPECT_EQ(camera->stop(), 0);
    EXPECT_EQ(script->count("close"), 1);
}

TEST_F(CameraLifecycle, FailuresSayWhy) {
    script->openResult = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(camera->init(CSI, DEPTH, 2), -1);
    EXPECT_EQ(camera->lastError(), "/dev/video2 did not open (result -1)");
    // openResult is still -1 here, yet the message names the output type, so the arguments are
    // checked before the open result counts.
    EXPECT_EQ(camera->init(CSI, static_cast<OutputType>(-5), 0), -1);
    EXPECT_EQ(camera->lastError(), "init: unknown output type -5");
    EXPECT_EQ(camera->init(static_cast<Connection>(7), DEPTH, 0), -1);
    EXPECT_EQ(camera->lastError(), "init: unknown connection 7");
    EXPECT_EQ(camera->start(), -1);
    EXPECT_EQ(camera->lastError(), "start: no open camera; call init() first");
    const std::string printed = testing::internal::GetCapturedStderr();
    // The printed line carries a prefix that lastError leaves out.
    EXPECT_NE(printed.find("QuorvexCamera: /dev/video2 did not open"), std::string::npos);
    script->openResult = 0;
    EXPECT_EQ(camera->init(CSI, DEPTH, 2), 0);
    // A successful init clears the message of the earlier failure.
    EXPECT_EQ(camera->lastError(), "");
}

TEST_F(CameraLifecycle, StopEndsCaptureThenStopsAndClosesTheSensor) {
    // 7 is a value no other step returns, which ties stop's result to the sensor's close.
    script->closeResult = 7;
    initAndStart();
    // stop waits for the getFrame call in progress, so without opening the gate first it would
    // never return.
    openGate();
    EXPECT_EQ(camera->stop(), 7);
    // Open and start are already recorded, so the list has at least the two entries this range
    // steps back over.
    const std::vector<std::string> tail(script->calls.end() - 2, script->calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"stop", "close"}));
    EXPECT_EQ(camera->start(), -1) << "a closed sensor needs a new init";
    ASSERT_EQ(camera->init(CSI, DEPTH, 0), 0);
    EXPECT_EQ(camera->start(), 0);
}

// The names of this process's threads, as tools (top -H, perf) show them.
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    // Linux lists each thread of the process as a directory here, with its name in the file comm.
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        // A thread that ends between the listing and the read leaves an empty name, which matches
        // nothing in the count.
        std::getline(std::ifstream(task.path() / "comm"), name);
        names.push_back(name);
    }
    return names;
}

TEST_F(CameraLifecycle, TheCaptureThreadIsNamed) {
    const auto named = [] {
        const std::vector<std::string> names = threadNames();
        // The kernel keeps at most 15 characters of a thread name; this one has 11, so comparing
        // it whole works.
        return std::count(names.begin(), names.end(), "qvx-capture");
    };
    EXPECT_EQ(named(), 0);
    initAndStart();
    // Once the thread has asked for a frame it is surely running; looking straight after start
    // could be too early to find its name.
    script->waitForEntered(1);
    EXPECT_EQ(named(), 1);
    openGate();
    camera->stop();
    // A joined thread can still be listed while the kernel (or qemu-user, running the aarch64
    // build) finishes its exit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loop only bounds the wait; the check after it decides, so a thread that lingers past the
    // deadline still fails the test.
    while (named() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(named(), 0);
}

TEST_F(CameraLifecycle, StopWithoutCaptureThrowsAndLeavesTheSensorAlone) {
    ASSERT_EQ(camera->init(CSI, DEPTH, 0), 0);
    try {
        camera->stop();
        ADD_FAILURE() << "stop without start returned";
    } catch (const std::system_error &error) {
        EXPECT_NE(std::string(error.what()).find("not capturing"), std::string::npos);
    }
    // The exception comes before the sensor's stop or close is called, so the open stays the sole
    // entry.
    EXPECT_EQ(script->calls, std::vector<std::string>{"open"});
}

TEST_F(CameraLifecycle, CallsWhileCapturingAreRefused) {
    initAndStart();
    EXPECT_EQ(camera->start(), -1);
    EXPECT_EQ(camera->init(USB, DEPTH, 1), -1);
    EXPECT_EQ(camera->initFromFile(DEPTH, "camera.cfg", 75e6f, 1), -1);
    EXPECT_EQ(script->count("open"), 1);
    EXPECT_EQ(script->count("start"), 1);
    script->allow(1);
    LinkNode *frame = camera->requestFrame(-1);
    ASSERT_NE(frame, nullptr);
    // The refused calls asked for DEPTH, whose pool has no raw buffer, so finding one shows that
    // the pool of the running capture survived.
    EXPECT_NE(frame->data->getData(RAW_FRAME), nullptr) << "pool kept";
    EXPECT_EQ(camera->releaseFrame(frame), 0);
}

TEST_F(CameraLifecycle, ReinitRebuildsThePoolSoOldFramesAreRefused) {
    initAndStart();
    script->allow(1);
    // The frame is deliberately still held when the camera is stopped and initialised again.
    LinkNode *old = camera->requestFrame(-1);
    ASSERT_NE(old, nullptr);
    const uint64_t lease = camera->leaseOf(old);
    EXPECT_NE(lease, 0u);
    openGate();
    camera->stop();
    ASSERT_EQ(camera->init(CSI, RAW, 0), 0);
    // A frame on loan has a nonzero lease; 0 means the present pool does not recognise the
    // pointer.
    EXPECT_EQ(camera->leaseOf(old), 0u);
    EXPECT_EQ(camera->releaseFrame(old), -1);
}

TEST_F(CameraLifecycle, StopWaitsForABlockedGetFrame) {
    initAndStart();
    script->waitForEntered(1);
    // stop blocks its caller, so it runs on a thread of its own while this one holds the gate.
    // With a deferred launch it would not start until get, and wait_for would not report a
    // timeout.
    auto stopping = std::async(std::launch::async, [&] { return camera->stop(); });
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    script->allow(1);
    EXPECT_EQ(stopping.get(), 0);
}

TEST_F(CameraLifecycle, DestroyingACapturingCameraStopsAndClosesItsSensor) {
    initAndStart();
    script->waitForEntered(1);
    // Destruction ends the capture as stop does, so the gate has to be open here too.
    openGate();
    camera.reset();
    const std::vector<std::string> tail(script->calls.end() - 3, script->calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"stop", "close", "destroy"}));
}

// The new sensor may want the same device (a USB board stays claimed until closed).
TEST_F(CameraLifecycle, InitAgainClosesTheOpenSensorFirst) {
    ASSERT_EQ(camera->init(CSI, DEPTH, 0), 0);
    ASSERT_EQ(camera->init(CSI, DEPTH, 0), 0);
    EXPECT_EQ(script->calls, (std::vector<std::string>{"open", "close", "destroy", "open"}));
}

TEST_F(CameraLifecycle, DestroyingAnOpenedCameraLeavesItsSensorAlone) {
    ASSERT_EQ(camera->init(CSI, DEPTH, 0), 0);
    camera.reset();
    // Without a running capture the destructor makes no stop or close call on the sensor; it just
    // destroys it.
    EXPECT_EQ(script->calls, (std::vector<std::string>{"open", "destroy"}));
}

TEST(CameraBoard, XavierHostShiftsSamplesFourBits) {
    const std::string path = ::testing::TempDir() + "xavier_model";
    // The temporary stream closes at the end of this statement, so the model name is on disk
    // before the constructor gets the path.
    std::ofstream(path) << "NVIDIA Jetson Xavier NX Developer Kit";
    auto script = std::make_shared<SensorScript>();
    script->fixedPhases = true;
    // With a shift of 4, 0x0010 holds the sample 1, and the conversion multiplies samples by 16,
    // giving 16. Unshifted, the same word would be sample 16 and give 256.
    script->phaseWords[0] = 0x0010;
    testing::internal::CaptureStdout();
    QuorvexTOFCamera camera(path, scriptedFactory(script));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(camera.init(CSI, RAW, 0), 0);
    ASSERT_EQ(camera.start(), 0);
    // This script is not gated, so frames come without allow, and stop needs no openGate.
    LinkNode *frame = camera.requestFrame(-1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(static_cast<int16_t *>(frame->data->getData(RAW_FRAME))[0], 16);
    camera.stop();
}

}  // namespace
