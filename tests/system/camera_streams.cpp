// Streams many cameras at once and judges each over time (see camera_streams.h).
#include "tests/system/camera_streams.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "camera/sensor_factory.h"
#include "camera/tof_camera.h"
#include "emulator/board/camera_board.h"
#include "emulator/board/tof_frame_source.h"
#include "emulator/scene/scene.h"
#include "emulator/usb/usb_testbed.h"
#include "emulator/v4l2/virtual_camera.h"
#include "tests/support/scene_oracle.h"

namespace Quorvex::test {
namespace {

using Clock = std::chrono::steady_clock;
using emulator::Scene;

// The virtual CSI camera is created on this node and init() opens the same number, so both uses
// must agree.
constexpr int kCsiNode = 7;

// Camera k's three scenes at distances of its own: planes and a ramp, and for the rest a box,
// whose edges a filtered camera would change.
std::vector<Scene> scenesOf(int camera, bool filtered) {
    // A tenth of a metre per camera is far beyond the oracle's 5 mm tolerance: camera 2 shows its
    // first plane at 1.0 m and its ramp from 0.7 to 2.7 m.
    const float offset = 0.1f * static_cast<float>(camera);
    return {emulator::planeScene(0.8f + offset, 3000),
            filtered ? emulator::planeScene(1.6f + offset, 3000) : emulator::boxScene(),
            emulator::rampScene(0.5f + offset, 2.5f + offset)};
}

std::vector<FilterSpec> defaultFilters() {
    return {AmplitudeThreshold{}, SaturationMask{}, FlyingPixels{}, Median{}};
}

long countEntries(const char *directory) {
    long count = 0;
    // Skips "." and ".."; a directory that cannot be opened counts as 0. For /proc/self/fd the
    // count includes the descriptor opendir() itself holds, the same in every sample, so
    // comparisons between samples still hold.
    if (DIR *dir = opendir(directory)) {
        while (const dirent *entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

}  // namespace

ProcessHoldings processHoldings() {
    ProcessHoldings holdings;
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") status >> holdings.residentKiB;
        if (key == "Threads:") status >> holdings.threads;
        // Drops the rest of the line, such as the unit after VmRSS, so that the next read starts
        // at a new key.
        status.ignore(1 << 16, '\n');
    }
    holdings.descriptors = countEntries("/proc/self/fd");
    return holdings;
}

StreamResult streamAll(const StreamPlan &plan) {
    // USB camera indices follow the order of plugging: USB camera k is board k.
    const int usbBoards = plan.usb2Boards + plan.usb3Boards;
    // Declared ahead of the boards and cameras so that it is destroyed after them, on the early
    // return too.
    emulator::UsbTestbed testbed;
    std::vector<std::shared_ptr<emulator::CameraBoard>> boards(usbBoards);
    for (int index = 0; index < usbBoards; ++index) {
        emulator::BoardProfile profile;
        if (index >= plan.usb2Boards) {
            profile.productId = 0x03F1;
            profile.linkSpeed = emulator::LinkSpeed::Super;
        }
        profile.serial.fill(static_cast<uint8_t>('A' + index));
        boards[index] = std::make_shared<emulator::CameraBoard>(profile);
        boards[index]->stream().setFrameSource(std::make_shared<emulator::TofFrameSource>(
            scenePhases(scenesOf(index, index == plan.filteredCamera), 0), plan.groupsPerSecond));
        testbed.plug(boards[index]);
    }
    emulator::VirtualCsiCamera csi(kCsiNode, emulator::LineLayout::Plain, plan.groupsPerSecond);
    EXPECT_TRUE(
        csi.setPhases(scenePhases(scenesOf(usbBoards, usbBoards == plan.filteredCamera), 0)));

    StreamResult result;
    // No device-tree model: samples unshifted, CSI frames copied whole.
    std::vector<std::unique_ptr<QuorvexTOFCamera>> cameras;
    // One pass more than there are USB boards: the last index is the CSI camera.
    for (int k = 0; k <= usbBoards; ++k) {
        cameras.push_back(
            std::make_unique<QuorvexTOFCamera>("/nonexistent", defaultSensorFactory()));
        const bool usb = k < usbBoards;
        CameraRun run;
        run.kind = !usb ? "CSI" : k < plan.usb2Boards ? "USB 2" : "USB 3";
        // Every entry is added before a reader starts. The readers hold references into this
        // vector, so it must not grow once they run.
        result.cameras.push_back(run);
        if (k == plan.filteredCamera) {
            cameras[k]->setFilters(std::make_unique<DepthFilterChain>(defaultFilters()));
        }
        // start() runs only if init() returned 0. A failure returns before any reader thread
        // exists, with timed still false.
        if (cameras[k]->init(usb ? USB : CSI, DEPTH, usb ? k : kCsiNode) != 0 ||
            cameras[k]->start() != 0) {
            ADD_FAILURE() << "camera " << k << ": " << cameras[k]->lastError();
            return result;
        }
    }

    // Made once all cameras have started, so set-up time does not dilute the share of time lost to
    // stalls.
    const HostStallProbe probe;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + plan.runTime;
    std::vector<std::thread> readers;
    for (size_t k = 0; k < cameras.size(); ++k) {
        // k is copied because the loop changes it; the rest is captured by reference and outlives
        // the threads, which are joined below. Each reader touches only its own camera and its own
        // result entry, so no lock is needed.
        readers.emplace_back([&, k] {
            const int camera = static_cast<int>(k);
            const std::vector<Scene> scenes = scenesOf(camera, camera == plan.filteredCamera);
            readFramesUntil(
                *cameras[k], [&](const float *depth) { return showsOneOf(depth, scenes); },
                deadline, result.cameras[k]);
        });
    }
    // Taken while every camera streams and every reader reads.
    const auto tenth = std::min<Clock::duration>(plan.runTime / 10, std::chrono::minutes(1));
    // A 60 s run samples at 6 s and 57 s; a 600 s run at 60 s and 570 s. The division is in whole
    // seconds, so a run under 10 s samples at its start and its deadline.
    std::this_thread::sleep_until(start + tenth);
    result.early = processHoldings();
    std::this_thread::sleep_until(deadline - tenth / 2);
    result.late = processHoldings();
    // Readers finish before the cameras stop, so no stop() overlaps a frame request, and the
    // tallies are complete when returned.
    for (std::thread &reader : readers) reader.join();
    result.timed = timingChecked(probe);
    for (const auto &camera : cameras) EXPECT_EQ(camera->stop(), 0);
    return result;
}

}  // namespace Quorvex::test
