// Streams many cameras at once and judges each over time (see camera_streams.h).
#include "tests/system/camera_streams.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "base/monotonic_clock.h"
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

constexpr int kCsiNode = 7;
// What a frame may add to its period between capture and hand-out at the 99th percentile.
constexpr int64_t kLatencySlackUs = 5000;
// Groups handed out or shown as gaps, against rate x time.
constexpr double kLeastShare = 0.995;

// Camera k's three scenes at distances of its own: planes and a ramp, and for the rest a box,
// whose edges a filtered camera would change.
std::vector<Scene> scenesOf(int camera, bool filtered) {
    const float offset = 0.1f * static_cast<float>(camera);
    return {emulator::planeScene(0.8f + offset, 3000),
            filtered ? emulator::planeScene(1.6f + offset, 3000) : emulator::boxScene(),
            emulator::rampScene(0.5f + offset, 2.5f + offset)};
}

std::vector<FilterSpec> defaultFilters() {
    return {AmplitudeThreshold{}, SaturationMask{}, FlyingPixels{}, Median{}};
}

// Reads frames until the deadline, each checked against the camera's scenes.
void readUntil(QuorvexTOFCamera &camera, const std::vector<Scene> &scenes,
               Clock::time_point deadline, CameraRun &run) {
    uint64_t firstIndex = 0;
    uint64_t nextIndex = 0;
    int64_t firstStampUs = 0;
    int64_t lastStampUs = 0;
    int64_t firstHandOutUs = 0;
    while (Clock::now() < deadline) {
        LinkNode *frame = camera.requestFrame(1000);
        if (frame == nullptr) continue;
        const int64_t handOutUs = monotonicMicros();
        const auto *depth = static_cast<const float *>(frame->data->getData(DEPTH_FRAME));
        if (!showsOneOf(depth, scenes)) ++run.wrong;
        const int64_t stampUs = frame->stamp.seconds * 1000000 + frame->stamp.microseconds;
        if (run.checked == 0) {
            firstIndex = frame->index;
            firstStampUs = stampUs;
            firstHandOutUs = handOutUs;
        } else {
            if (frame->index < nextIndex || stampUs <= lastStampUs) ++run.backwards;
            if (frame->index > nextIndex) run.skipped += frame->index - nextIndex;
        }
        nextIndex = frame->index + 1;
        lastStampUs = stampUs;
        run.latencyUs.push_back(handOutUs - stampUs);
        run.indexSpan = frame->index - firstIndex;
        run.stampSpanSeconds = static_cast<double>(stampUs - firstStampUs) / 1e6;
        run.handOutSpanSeconds = static_cast<double>(handOutUs - firstHandOutUs) / 1e6;
        ++run.checked;
        camera.releaseFrame(frame);
    }
    run.lastError = camera.lastError();
}

long countEntries(const char *directory) {
    long count = 0;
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
        status.ignore(1 << 16, '\n');
    }
    holdings.descriptors = countEntries("/proc/self/fd");
    return holdings;
}

int64_t percentile(std::vector<int64_t> values, double p) {
    const size_t k = std::min(values.size() - 1,
                              static_cast<size_t>(p / 100.0 * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

std::chrono::seconds secondsFrom(const char *name, int fallback) {
    const char *set = std::getenv(name);
    return std::chrono::seconds(set != nullptr ? std::atoi(set) : fallback);
}

bool timingChecked() { return std::getenv("QUORVEX_UNTIMED") == nullptr; }

StreamResult streamAll(const StreamPlan &plan) {
    // USB camera indices follow the order of plugging: USB camera k is board k.
    const int usbBoards = plan.usb2Boards + plan.usb3Boards;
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
    for (int k = 0; k <= usbBoards; ++k) {
        cameras.push_back(
            std::make_unique<QuorvexTOFCamera>("/nonexistent", defaultSensorFactory()));
        const bool usb = k < usbBoards;
        CameraRun run;
        run.kind = !usb ? "CSI" : k < plan.usb2Boards ? "USB 2" : "USB 3";
        result.cameras.push_back(run);
        if (k == plan.filteredCamera) {
            cameras[k]->setFilters(std::make_unique<DepthFilterChain>(defaultFilters()));
        }
        if (cameras[k]->init(usb ? USB : CSI, DEPTH, usb ? k : kCsiNode) != 0 ||
            cameras[k]->start() != 0) {
            ADD_FAILURE() << "camera " << k << ": " << cameras[k]->lastError();
            return result;
        }
    }

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + plan.runTime;
    std::vector<std::thread> readers;
    for (size_t k = 0; k < cameras.size(); ++k) {
        readers.emplace_back([&, k] {
            const int camera = static_cast<int>(k);
            readUntil(*cameras[k], scenesOf(camera, camera == plan.filteredCamera), deadline,
                      result.cameras[k]);
        });
    }
    std::this_thread::sleep_until(
        start + std::min<Clock::duration>(plan.runTime / 10, std::chrono::minutes(1)));
    result.early = processHoldings();
    for (std::thread &reader : readers) reader.join();
    result.late = processHoldings();
    for (const auto &camera : cameras) EXPECT_EQ(camera->stop(), 0);
    return result;
}

void expectOnTime(const CameraRun &run, int groupsPerSecond, bool ratesChecked) {
    const double due = run.handOutSpanSeconds * groupsPerSecond;
    const size_t tenth = run.latencyUs.size() / 10;
    const bool any = !run.latencyUs.empty();
    const std::vector<int64_t> first(run.latencyUs.begin(),
                                     run.latencyUs.begin() + static_cast<std::ptrdiff_t>(tenth));
    const std::vector<int64_t> last(run.latencyUs.end() - static_cast<std::ptrdiff_t>(tenth),
                                    run.latencyUs.end());
    std::printf(
        "%s: %llu groups handed out of %.0f due, %llu skipped, %llu wrong; latency "
        "p50 %.1f ms, p99 %.1f ms, max %.1f ms (p50 first tenth %.1f ms, last %.1f ms)\n",
        run.kind.c_str(), static_cast<unsigned long long>(run.checked), due,
        static_cast<unsigned long long>(run.skipped), static_cast<unsigned long long>(run.wrong),
        any ? percentile(run.latencyUs, 50) / 1e3 : 0.0,
        any ? percentile(run.latencyUs, 99) / 1e3 : 0.0,
        any ? percentile(run.latencyUs, 100) / 1e3 : 0.0,
        tenth > 0 ? percentile(first, 50) / 1e3 : 0.0,
        tenth > 0 ? percentile(last, 50) / 1e3 : 0.0);
    EXPECT_EQ(run.wrong, 0u) << run.kind;
    EXPECT_EQ(run.backwards, 0u) << run.kind;
    EXPECT_GT(run.checked, 0u) << run.kind << ": " << run.lastError;
    if (!ratesChecked || tenth == 0) return;
    const int64_t periodUs = 1000000 / groupsPerSecond;
    // Every group due was handed out, or its number was skipped: a loss shows.
    EXPECT_GE(static_cast<double>(run.indexSpan + 1), kLeastShare * due) << run.kind;
    // The numbers count the groups the stamps span: none lost without a gap.
    EXPECT_NEAR(static_cast<double>(run.indexSpan), run.stampSpanSeconds * groupsPerSecond,
                2 + (1 - kLeastShare) * due)
        << run.kind;
    EXPECT_LE(percentile(run.latencyUs, 99), periodUs + kLatencySlackUs) << run.kind;
    // Not growing: the last tenth's median within a millisecond and a half of the first's.
    EXPECT_LE(percentile(last, 50), percentile(first, 50) + 1500) << run.kind;
}

}  // namespace Quorvex::test
