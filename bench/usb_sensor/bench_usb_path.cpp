// The USB path end to end through the emulated board: four-phase groups from the USB sensor
// (driver library, real libusb, umockdev) and depth frames from the camera, with the board
// sending as fast as the host takes. The sensor's own copy of a group is measured beside
// it, and its share of a group's CPU time is printed from the medians of the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/tof_camera.h"
#include "camera/usb/usb_sensor.h"
#include "emulator/board/camera_board.h"
#include "emulator/board/frame_source.h"
#include "emulator/usb/usb_testbed.h"
#include "tests/support/thread_usage.h"
#include "usbcam/board_protocol.h"

namespace {

using namespace Quorvex::emulator;
using Quorvex::QuorvexTOFUSBSensor;

constexpr size_t kPhaseBytes = Quorvex::PHASE_BYTES;

BoardProfile boardProfile(bool payloadHeaders, int number = 1) {
    BoardProfile profile;
    const std::string serial = "BNCH0000000" + std::to_string(number) + "0000";
    std::copy_n(serial.begin(), std::min(serial.size(), profile.serial.size()),
                profile.serial.begin());
    if (payloadHeaders) {
        profile.productId = Quorvex::usbcam::board::kPayloadHeaderProduct;
        profile.linkSpeed = LinkSpeed::Super;
    }
    return profile;
}

// A board whose phase frames follow each other without pause, so the host sets the pace.
// Several such boards on one testbed.
struct UnpacedBoards {
    explicit UnpacedBoards(bool payloadHeaders, int count = 1) {
        std::vector<std::vector<uint8_t>> phases;
        for (int p = 0; p < 4; ++p) phases.emplace_back(kPhaseBytes, static_cast<uint8_t>(p));
        for (int number = 1; number <= count; ++number) {
            auto board = std::make_shared<CameraBoard>(boardProfile(payloadHeaders, number));
            board->stream().setFrameSource(std::make_shared<CyclingFrameSource>(phases));
            testbed.plug(board);
            boards.push_back(std::move(board));
        }
    }
    UsbTestbed testbed;
    std::vector<std::shared_ptr<CameraBoard>> boards;
};

// One iteration: one group of four phase frames from getFrame.
void BM_SensorGroup(benchmark::State &state) {
    UnpacedBoards emulated(state.range(0) != 0);
    QuorvexTOFUSBSensor sensor("", 0);
    if (sensor.open() != 0 || sensor.start() != 0) {
        state.SkipWithError("the sensor does not stream");
        return;
    }
    std::vector<uint8_t> group(Quorvex::kGroupBytes);
    Quorvex::CaptureStamp stamp{};
    int64_t slicesWithoutGroup = 0;
    for (auto _ : state) {
        int result = Quorvex::kFrameNotYet;
        while (result == Quorvex::kFrameNotYet) {
            result = sensor.getFrame(group.data(), &stamp);
            if (result == Quorvex::kFrameNotYet) ++slicesWithoutGroup;
        }
        if (result != 0) {
            state.SkipWithError("getFrame failed");
            break;
        }
    }
    state.counters["slices_without_group"] = static_cast<double>(slicesWithoutGroup);
    sensor.stop();
    sensor.close();
    state.counters["groups_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) != 0 ? "payload headers" : "marker blocks");
}

// The sensor's own work on a group: four phase images copied out of the driver's frames.
void BM_SensorCopy(benchmark::State &state) {
    std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(kPhaseBytes, 0x5A));
    std::vector<uint8_t> group(Quorvex::kGroupBytes);
    benchmark::DoNotOptimize(group.data());
    for (auto _ : state) {
        for (size_t p = 0; p < frames.size(); ++p) {
            std::memcpy(group.data() + p * kPhaseBytes, frames[p].data(), kPhaseBytes);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(group.size()));
}

// One iteration: one depth frame requested from each of state.range(0) USB cameras and given
// back.
void BM_CameraDepthFrame(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    UnpacedBoards emulated(false, count);
    std::vector<std::unique_ptr<Quorvex::QuorvexTOFCamera>> cameras;
    for (int index = 0; index < count; ++index) {
        cameras.push_back(std::make_unique<Quorvex::QuorvexTOFCamera>());
        if (cameras.back()->init(Quorvex::USB, Quorvex::DEPTH, index) != 0 ||
            cameras.back()->start() != 0) {
            state.SkipWithError("a camera does not stream");
            return;
        }
    }
    const Quorvex::test::ThreadUsageMeter meter;
    bool failed = false;
    for (auto _ : state) {
        if (failed) break;
        for (auto &camera : cameras) {
            // A request can take a ready count whose frame was recycled meanwhile and come
            // back empty at once; the next one waits for a new frame.
            Quorvex::LinkNode *frame = nullptr;
            for (int attempt = 0; attempt < 4 && frame == nullptr; ++attempt) {
                frame = camera->requestFrame(2000);
            }
            if (frame == nullptr) {
                state.SkipWithError("no frame");
                failed = true;
                break;
            }
            camera->releaseFrame(frame);
        }
    }
    const Quorvex::test::UsageSplit used = meter.since();
    for (auto &camera : cameras) camera->stop();
    // Per frame: the SDK's capture thread and the caller count; umockdev's threads are the
    // emulated board and bus, which a real board does not charge to the host. Under umockdev
    // every usbfs request is a round trip to its thread, so the capture thread's wake-ups
    // and part of its CPU time are the emulator's too; the real-kernel smoke has none of it.
    const double frames = static_cast<double>(state.iterations()) * count;
    state.counters["sdk_cpu_us"] = used.sdk.cpuSeconds * 1e6 / frames;
    state.counters["caller_cpu_us"] = used.caller.cpuSeconds * 1e6 / frames;
    state.counters["emulator_cpu_us"] = used.emulator.cpuSeconds * 1e6 / frames;
    state.counters["capture_wakeups"] = static_cast<double>(used.sdk.wakeups) / frames;
    state.counters["caller_wakeups"] = static_cast<double>(used.caller.wakeups) / frames;
    state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SensorGroup)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SensorCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraDepthFrame)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Console output plus the copy's share of a group's CPU time, from the same run's medians.
class ShareReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
            cpu_[run.run_name.str()] = run.GetAdjustedCPUTime();
        }
    }

    void printShares() const {
        const auto copy = cpu_.find("BM_SensorCopy");
        if (copy == cpu_.end()) return;
        for (const char *name : {"BM_SensorGroup/0/real_time", "BM_SensorGroup/1/real_time"}) {
            const auto group = cpu_.find(name);
            if (group == cpu_.end() || group->second <= 0) continue;
            std::printf("%s: the sensor's copy is %.1f%% of a group's CPU time\n", name,
                        100.0 * copy->second / group->second);
        }
    }

  private:
    std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char **argv) {
    reexecUnderUmockdev(argv);
    benchmark::Initialize(&argc, argv);
    ShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printShares();
    benchmark::Shutdown();
    return 0;
}
