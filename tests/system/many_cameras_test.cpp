// Four USB camera boards (two USB 2 streaming marker blocks, two USB 3 streaming payload
// headers) and a CSI camera streaming at once in one process, each camera read by a thread of
// its own: every depth frame any of them hands out is one whole burst of its own board's
// scenes. Each board shows three scenes in turn, so a group that mixes two bursts, or two
// boards, matches none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/sensor_factory.h"
#include "camera/tof_camera.h"
#include "emulator/board/camera_board.h"
#include "emulator/board/tof_frame_source.h"
#include "emulator/scene/scene.h"
#include "emulator/usb/usb_testbed.h"
#include "emulator/v4l2/virtual_camera.h"
#include "tests/support/scene_oracle.h"

namespace Quorvex {
namespace {

using Clock = std::chrono::steady_clock;
using emulator::Scene;

constexpr int kGroupsPerSecond = 100;
constexpr int kUsbBoards = 4;
constexpr int kCsiNode = 7;
// How long the cameras stream: QUORVEX_MANY_CAMERAS_SECONDS, 60 unless set.
std::chrono::seconds runTime() {
    const char *set = std::getenv("QUORVEX_MANY_CAMERAS_SECONDS");
    return std::chrono::seconds(set != nullptr ? std::atoi(set) : 60);
}

// Camera k's three scenes: planes and a ramp at distances of its own.
std::vector<Scene> scenesOf(int camera) {
    const float offset = 0.1f * static_cast<float>(camera);
    return {emulator::planeScene(0.8f + offset, 3000), emulator::boxScene(),
            emulator::rampScene(0.5f + offset, 2.5f + offset)};
}

struct Tally {
    uint64_t checked = 0;
    uint64_t wrong = 0;
    uint64_t skipped = 0;    // gaps in the group numbers
    uint64_t backwards = 0;  // group numbers or capture times that did not increase
};

// Reads frames until the deadline, each checked against the camera's scenes.
Tally readUntil(QuorvexTOFCamera &camera, const std::vector<Scene> &scenes,
                Clock::time_point deadline) {
    Tally tally;
    uint64_t nextIndex = 0;
    int64_t lastUs = 0;
    while (Clock::now() < deadline) {
        LinkNode *frame = camera.requestFrame(1000);
        if (frame == nullptr) continue;
        const auto *depth = static_cast<const float *>(frame->data->getData(DEPTH_FRAME));
        if (!test::showsOneOf(depth, scenes)) ++tally.wrong;
        const int64_t timeUs = frame->stamp.seconds * 1000000 + frame->stamp.microseconds;
        if (tally.checked > 0) {
            if (frame->index < nextIndex || timeUs <= lastUs) ++tally.backwards;
            if (frame->index > nextIndex) tally.skipped += frame->index - nextIndex;
        }
        nextIndex = frame->index + 1;
        lastUs = timeUs;
        ++tally.checked;
        camera.releaseFrame(frame);
    }
    return tally;
}

TEST(ManyCameras, EveryFrameOfEveryCameraIsRight) {
    // USB camera k is the board plugged in k-th from last: the driver lists the newest first.
    emulator::UsbTestbed testbed;
    std::vector<std::shared_ptr<emulator::CameraBoard>> boards(kUsbBoards);
    for (int index = kUsbBoards - 1; index >= 0; --index) {
        emulator::BoardProfile profile;
        if (index >= kUsbBoards / 2) {
            profile.productId = 0x03F1;
            profile.linkSpeed = emulator::LinkSpeed::Super;
        }
        profile.serial.fill(static_cast<uint8_t>('A' + index));
        boards[index] = std::make_shared<emulator::CameraBoard>(profile);
        boards[index]->stream().setFrameSource(std::make_shared<emulator::TofFrameSource>(
            test::scenePhases(scenesOf(index), 0), kGroupsPerSecond));
        testbed.plug(boards[index]);
    }
    emulator::VirtualCsiCamera csi(kCsiNode, emulator::LineLayout::Plain, kGroupsPerSecond);
    ASSERT_TRUE(csi.setPhases(test::scenePhases(scenesOf(kUsbBoards), 0)));

    // No device-tree model: samples unshifted, CSI frames copied whole.
    std::vector<std::unique_ptr<QuorvexTOFCamera>> cameras;
    for (int k = 0; k <= kUsbBoards; ++k) {
        cameras.push_back(
            std::make_unique<QuorvexTOFCamera>("/nonexistent", defaultSensorFactory()));
        const bool usb = k < kUsbBoards;
        ASSERT_EQ(cameras[k]->init(usb ? USB : CSI, DEPTH, usb ? k : kCsiNode), 0)
            << "camera " << k << ": " << cameras[k]->lastError();
        ASSERT_EQ(cameras[k]->start(), 0) << "camera " << k << ": " << cameras[k]->lastError();
    }

    const Clock::time_point deadline = Clock::now() + runTime();
    std::vector<Tally> tallies(cameras.size());
    std::vector<std::thread> readers;
    for (size_t k = 0; k < cameras.size(); ++k) {
        readers.emplace_back([&, k] {
            tallies[k] = readUntil(*cameras[k], scenesOf(static_cast<int>(k)), deadline);
        });
    }
    for (std::thread &reader : readers) reader.join();

    for (size_t k = 0; k < cameras.size(); ++k) {
        const char *kind = k < 2 ? "USB 2" : k < kUsbBoards ? "USB 3" : "CSI";
        std::printf("camera %zu (%s): %llu frames checked, %llu wrong, %llu groups skipped\n", k,
                    kind, static_cast<unsigned long long>(tallies[k].checked),
                    static_cast<unsigned long long>(tallies[k].wrong),
                    static_cast<unsigned long long>(tallies[k].skipped));
        EXPECT_EQ(tallies[k].wrong, 0u) << "camera " << k << " (" << kind << ")";
        EXPECT_EQ(tallies[k].backwards, 0u) << "camera " << k << " (" << kind << ")";
        // However slow the machine, every camera whose frames carry capture times keeps
        // delivering. A USB 3 board's frames carry only the host's time of arrival: a host
        // too slow to keep up (a sanitizer, an emulated processor) bunches them, and until
        // their pauses show again where bursts begin no group is handed out.
        if (std::string(kind) != "USB 3") {
            EXPECT_GE(tallies[k].checked, static_cast<uint64_t>(runTime().count()))
                << "camera " << k << " (" << kind << "): " << cameras[k]->lastError();
        }
        EXPECT_EQ(cameras[k]->stop(), 0);
    }
}

}  // namespace
}  // namespace Quorvex
