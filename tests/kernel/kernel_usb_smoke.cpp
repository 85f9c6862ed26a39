// The USB camera and the driver library against a real kernel's USB stack: two emulated boards
// served by usb_board_gadget (FunctionFS on dummy_hcd), a high-speed one streaming marker
// blocks and a SuperSpeed one streaming payload headers, found by libusb through usbfs,
// inside the virtual machine that scripts/kernel-v4l2-smoke.sh boots.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "camera/depth/depth_parameters.h"
#include "camera/sensor_factory.h"
#include "camera/tof_camera.h"
#include "tests/kernel/child_program.h"
#include "tests/kernel/configfs_gadget.h"
#include "tests/kernel/scene_checks.h"
#include "tests/kernel/slowdown.h"
#include "tests/support/scene_oracle.h"
#include "tests/support/stream_tally.h"
#include "tests/support/thread_usage.h"
#include "usbcam/usb_camera_lib.h"

namespace Quorvex {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char *kNoModel = "/nonexistent";
constexpr const char *kConfigFile = "/smoke/quorvex_tof_240x180.cfg";
constexpr int kGroups = 60;
constexpr auto kEnumeration = std::chrono::seconds(10);

struct Board {
    const char *gadget;
    const char *udc;
    const char *link;
    char serial;
};
constexpr Board kHighSpeed{"tof2", "dummy_udc.0", "usb2", 'A'};
constexpr Board kSuperSpeed{"tof3", "dummy_udc.1", "usb3", 'B'};

test::ChildProgram gadgets[2];

std::string serialOf(const QuorvexIndexinfo &entry) {
    return std::string(reinterpret_cast<const char *>(entry.serial), sizeof entry.serial);
}

// The driver's index of the board with this serial number, -1 when it is not listed.
int indexOf(char serial) {
    QuorvexIndexinfo list[8] = {};
    const int count = Quorvex_scan(list);
    for (int i = 0; i < count && i < 8; ++i) {
        if (serialOf(list[i]) == std::string(16, serial)) return list[i].index;
    }
    return -1;
}

std::string failureOf(void *handle) {
    char text[256] = {};
    Quorvex_getLastFailure(handle, text, sizeof text);
    return text;
}

// The board's index once the host has enumerated it, -1 when it does not come in time.
int awaitBoard(char serial) {
    const auto deadline = Clock::now() + kEnumeration;
    int index;
    while ((index = indexOf(serial)) < 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    return index;
}

// The driver's handle of the board with this serial number, opened for 240 x 180 frames; null
// when the board is not listed or does not open.
void *openBoard(char serial) {
    const int index = indexOf(serial);
    if (index < 0) return nullptr;
    void *handle = nullptr;
    QuorvexCfg cfg{};
    cfg.width = 240;
    cfg.height = 180;
    cfg.pixelBytes = 2;
    cfg.i2cAddr = 0x34;
    return Quorvex_open(&handle, &cfg, index) == USB_CAMERA_OK ? handle : nullptr;
}

TEST(KernelUsb, ScanListsEachBoardWithItsSerialAndLink) {
    QuorvexIndexinfo list[8] = {};
    ASSERT_EQ(Quorvex_scan(list), 2);
    for (const Board &board : {kHighSpeed, kSuperSpeed}) {
        SCOPED_TRACE(board.link);
        void *handle = openBoard(board.serial);
        ASSERT_NE(handle, nullptr);
        unsigned char kind = 0, speed = 0;
        EXPECT_EQ(Quorvex_getUsbType(handle, &kind, &speed), USB_CAMERA_OK);
        EXPECT_EQ(speed, board.link == kSuperSpeed.link ? 3 : 2);
        EXPECT_EQ(Quorvex_close(handle), USB_CAMERA_OK);
    }
}

// Open, init, 60 groups of the box scene, stop: on each link, with the built-in configuration
// and with the configuration file.
TEST(KernelUsb, CameraMeasuresTheSceneOnEachLink) {
    const struct {
        const char *name;
        Board board;
        bool fromFile;
    } openings[] = {{"high speed, built in", kHighSpeed, false},
                    {"SuperSpeed, built in", kSuperSpeed, false},
                    {"high speed, file", kHighSpeed, true},
                    {"SuperSpeed, file", kSuperSpeed, true}};
    for (const auto &opening : openings) {
        SCOPED_TRACE(opening.name);
        const int index = indexOf(opening.board.serial);
        ASSERT_GE(index, 0);
        QuorvexTOFCamera camera(kNoModel, defaultSensorFactory());
        ASSERT_EQ(opening.fromFile
                      ? camera.initFromFile(DEPTH, kConfigFile, kDefaultFrequency, index)
                      : camera.init(USB, DEPTH, index),
                  0)
            << camera.lastError();
        ASSERT_EQ(camera.start(), 0) << camera.lastError();
        const auto begin = Clock::now();
        const test::ThreadUsageMeter usage;
        const uint64_t dropped = test::expectSceneFrames(camera, kGroups);
        const double wakeups = double(usage.since().sdk.wakeups) / kGroups;
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - begin);
        std::printf(
            "%s: %d groups checked in %lld ms, %llu dropped between them, %.2f "
            "capture-thread wake-ups a group\n",
            opening.name, kGroups, static_cast<long long>(took.count()),
            static_cast<unsigned long long>(dropped), wakeups);
        // Marker blocks carry the board's capture time, which tells when a burst is whole:
        // the capture thread sleeps until then instead of waking for each transfer (4 a
        // group). Payload headers carry no capture time and are waited for frame by frame.
        if (opening.board.link == kHighSpeed.link && test::kSlowdown == 1) {
            EXPECT_LE(wakeups, 2.0);
        }
        EXPECT_EQ(camera.stop(), 0);
    }
}

// Each link streams for 30 s as a service would: every group due handed out or numbered as
// skipped, none wrong, the time from capture to hand-out within a period and 5 ms, and not
// growing.
TEST(KernelUsb, EachLinkKeepsItsRateAndLatency) {
    for (const Board &board : {kHighSpeed, kSuperSpeed}) {
        SCOPED_TRACE(board.link);
        const int index = indexOf(board.serial);
        ASSERT_GE(index, 0);
        QuorvexTOFCamera camera(kNoModel, defaultSensorFactory());
        ASSERT_EQ(camera.init(USB, DEPTH, index), 0) << camera.lastError();
        ASSERT_EQ(camera.start(), 0) << camera.lastError();
        test::CameraRun run;
        run.kind = board.link;
        const test::HostStallProbe probe;
        const auto streamFor = test::secondsFrom("QUORVEX_KERNEL_STREAM_SECONDS", 30);
        test::readFramesUntil(
            camera,
            [](const float *depth) { return test::showsOneOf(depth, {test::shownScene()}); },
            Clock::now() + streamFor, run);
        test::expectOnTime(run, test::kBurstsPerSecond,
                           test::kSlowdown == 1 && test::timingChecked(probe));
        EXPECT_EQ(camera.stop(), 0);
    }
}

// The kernel grants a board's interface to one holder: a second camera is told it is busy.
TEST(KernelUsb, ASecondOpenOfABoardIsRefusedAsBusy) {
    const int index = indexOf(kHighSpeed.serial);
    ASSERT_GE(index, 0);
    QuorvexTOFCamera holder(kNoModel, defaultSensorFactory());
    ASSERT_EQ(holder.init(USB, DEPTH, index), 0) << holder.lastError();
    QuorvexTOFCamera second(kNoModel, defaultSensorFactory());
    EXPECT_NE(second.init(USB, DEPTH, index), 0);
    EXPECT_NE(second.lastError().find("busy"), std::string::npos) << second.lastError();
    ASSERT_EQ(holder.start(), 0) << holder.lastError();
    test::expectSceneFrames(holder, 3);
    EXPECT_EQ(holder.stop(), 0);
}

// Both boards stream at once, each camera read by a thread of its own.
TEST(KernelUsb, TwoBoardsStreamAtOnce) {
    QuorvexTOFCamera cameras[2] = {{kNoModel, defaultSensorFactory()},
                                   {kNoModel, defaultSensorFactory()}};
    const Board boards[2] = {kHighSpeed, kSuperSpeed};
    for (int k = 0; k < 2; ++k) {
        const int index = indexOf(boards[k].serial);
        ASSERT_GE(index, 0);
        ASSERT_EQ(cameras[k].init(USB, DEPTH, index), 0) << cameras[k].lastError();
        ASSERT_EQ(cameras[k].start(), 0) << cameras[k].lastError();
    }
    std::thread readers[2];
    for (int k = 0; k < 2; ++k) {
        readers[k] = std::thread([&cameras, k] { test::expectSceneFrames(cameras[k], 30); });
    }
    for (std::thread &reader : readers) reader.join();
    for (QuorvexTOFCamera &camera : cameras) EXPECT_EQ(camera.stop(), 0);
}

// Single frames on each link: the high-speed board's controller takes single shots (each call
// triggers it once, and the software trigger raises its frame-ready flag); the SuperSpeed board
// has no single-shot mode, and a single frame comes from a stream begun and ended for it.
TEST(KernelUsb, SingleFramesOnEachLink) {
    const struct {
        Board board;
        int mode;
    } links[] = {{kHighSpeed, 1}, {kSuperSpeed, 0}};
    for (const auto &link : links) {
        SCOPED_TRACE(link.board.link);
        void *handle = openBoard(link.board.serial);
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(Quorvex_setMode(handle, link.mode), USB_CAMERA_OK);
        for (int shot = 0; shot < 3; ++shot) {
            QuorvexOutData *frame = nullptr;
            const auto begin = Clock::now();
            ASSERT_EQ(Quorvex_getSingleFrame(handle, &frame, 2000), USB_CAMERA_OK)
                << "shot " << shot << ": " << failureOf(handle);
            std::printf(
                "%s: single frame %d in %lld ms\n", link.board.link, shot,
                static_cast<long long>(
                    std::chrono::duration_cast<milliseconds>(Clock::now() - begin).count()));
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->cfg.size, 240u * 180u * 2u);
            EXPECT_EQ(Quorvex_del(handle), USB_CAMERA_OK);
        }
        if (link.mode == 1) {
            EXPECT_EQ(Quorvex_softTrigger(handle), USB_CAMERA_OK);
            EXPECT_EQ(Quorvex_isFrameReady(handle), 1);
            EXPECT_EQ(Quorvex_setMode(handle, 0), USB_CAMERA_OK);
        }
        EXPECT_EQ(Quorvex_close(handle), USB_CAMERA_OK);
    }
}

// Unbinding the gadget unplugs the board while it streams: waits end at once, the camera
// names the board that failed, stop does not hang; plugged in again, a new init
// measures the scene.
TEST(KernelUsb, AnUnpluggedBoardEndsWaitsAndStreamsAgainOncePluggedIn) {
    const int index = indexOf(kHighSpeed.serial);
    ASSERT_GE(index, 0);
    QuorvexTOFCamera camera(kNoModel, defaultSensorFactory());
    ASSERT_EQ(camera.init(USB, DEPTH, index), 0) << camera.lastError();
    ASSERT_EQ(camera.start(), 0) << camera.lastError();
    test::expectSceneFrames(camera, 3);

    ASSERT_TRUE(test::bindGadget(kHighSpeed.gadget, ""));
    // The wait under way ends at the unplug, long before its time-out.
    const milliseconds waited = test::drainedWait(camera, milliseconds(5000));
    EXPECT_LT(waited, milliseconds(1500));
    // The host controller fails the transfers in flight (EPROTO) before the hub sees the
    // device gone: the driver asks the board, and names the unplug.
    EXPECT_NE(camera.lastError().find("USB board /dev/bus/usb/"), std::string::npos)
        << camera.lastError();
    EXPECT_NE(camera.lastError().find("unplugged"), std::string::npos) << camera.lastError();
    std::printf("after the unplug: %s\n", camera.lastError().c_str());
    const auto begin = Clock::now();
    camera.stop();
    EXPECT_LT(Clock::now() - begin, milliseconds(1000));

    ASSERT_TRUE(test::bindGadget(kHighSpeed.gadget, kHighSpeed.udc));
    const int again = awaitBoard(kHighSpeed.serial);
    ASSERT_GE(again, 0) << "the board did not come back";
    ASSERT_EQ(camera.init(USB, DEPTH, again), 0) << camera.lastError();
    ASSERT_EQ(camera.start(), 0) << camera.lastError();
    test::expectSceneFrames(camera, 10);
    EXPECT_EQ(camera.stop(), 0);
}

}  // namespace
}  // namespace Quorvex

int main(int argc, char **argv) {
    using namespace Quorvex;
    testing::InitGoogleTest(&argc, argv);
    const Board boards[2] = {kHighSpeed, kSuperSpeed};
    for (int k = 0; k < 2; ++k) {
        const Board &board = boards[k];
        if (!gadgets[k].start("usb_board_gadget",
                              {board.gadget, board.udc, board.link, std::string(1, board.serial)},
                              "ready") ||
            awaitBoard(board.serial) < 0) {
            std::fprintf(stderr, "board %s did not come up\n", board.gadget);
            return 1;
        }
    }
    const int result = RUN_ALL_TESTS();
    for (test::ChildProgram &gadget : gadgets) gadget.end();
    return result;
}
