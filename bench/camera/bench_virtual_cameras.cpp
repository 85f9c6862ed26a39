// What the SDK costs per group on a board: 1, 2 and 4 virtual CSI cameras at 30 groups per
// second, each read by the caller, against the depth kernel alone, warm and on cold caches (as
// it runs after the capture thread's sleep), all in the same run. Each thread's CPU time and
// wake-ups are read per group; the SDK's threads and the caller count, the virtual nodes' own
// work (done inside the capture threads' requests, and measured there) does not.
//
//   SDK cost = (sdk_cpu_us + caller_cpu_us) / KernelOnly     (target: at most 2)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/depth/depth_compute.h"
#include "camera/depth/depth_parameters.h"
#include "camera/sensor_factory.h"
#include "camera/tof_camera.h"
#include "emulator/scene/phase_encoder.h"
#include "emulator/scene/scene.h"
#include "emulator/v4l2/served_cpu.h"
#include "emulator/v4l2/virtual_camera.h"
#include "tests/support/thread_usage.h"

using namespace Quorvex;
using namespace Quorvex::emulator;

namespace {

const DepthParams kParams{0, 37500000.0f, kLightSpeed, kPi};
constexpr int kFirstNode = 20;

std::vector<uint16_t> sceneGroup() { return encodePhases(boxScene(), kParams.frequency, 0); }

double seconds(std::chrono::nanoseconds time) { return std::chrono::duration<double>(time).count(); }

// The depth kernel on one scene group per iteration.
void KernelOnly(benchmark::State &state) {
    const std::vector<uint16_t> group = sceneGroup();
    std::vector<float> depth(kFramePixels), amplitude(kFramePixels);
    for (auto _ : state) {
        computeDepth(reinterpret_cast<const uint8_t *>(group.data()), depth.data(),
                     amplitude.data(), kFramePixels, kParams);
        benchmark::DoNotOptimize(depth.data());
    }
}
BENCHMARK(KernelOnly)->Repetitions(5)->ReportAggregatesOnly(true);

// The kernel as the capture thread runs it: after a sleep of about a frame period, on caches
// that other work had meanwhile.
void KernelAfterSleep(benchmark::State &state) {
    const std::vector<uint16_t> group = sceneGroup();
    std::vector<float> depth(kFramePixels), amplitude(kFramePixels);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        state.ResumeTiming();
        computeDepth(reinterpret_cast<const uint8_t *>(group.data()), depth.data(),
                     amplitude.data(), kFramePixels, kParams);
        benchmark::DoNotOptimize(depth.data());
    }
}
BENCHMARK(KernelAfterSleep)->Iterations(60)->Repetitions(5)->ReportAggregatesOnly(true);

// One iteration takes one depth frame from every camera; the counters are per frame: CPU time
// (microseconds) and wake-ups of the capture threads, the caller and the virtual nodes.
void SdkPerFrame(benchmark::State &state) {
    const int cameras = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<VirtualCsiCamera>> nodes;
    std::vector<std::unique_ptr<QuorvexTOFCamera>> sdk;
    const std::vector<uint16_t> group = sceneGroup();
    for (int i = 0; i < cameras; ++i) {
        nodes.push_back(std::make_unique<VirtualCsiCamera>(kFirstNode + i, LineLayout::Plain, 30));
        nodes.back()->setPhases(group);
        sdk.push_back(std::make_unique<QuorvexTOFCamera>("/nonexistent", defaultSensorFactory()));
        if (sdk.back()->init(CSI, DEPTH, kFirstNode + i) != 0 || sdk.back()->start() != 0) {
            state.SkipWithError("a virtual camera did not start");
            return;
        }
    }
    const auto takeOne = [&] {
        int taken = 0;
        for (auto &camera : sdk) {
            if (LinkNode *frame = camera->requestFrame(1000)) {
                camera->releaseFrame(frame);
                ++taken;
            }
        }
        return taken;
    };
    for (int warm = 0; warm < 5; ++warm) takeOne();
    int frames = 0;
    const double servedBefore = seconds(servedCpu());
    const test::ThreadUsageMeter meter;
    for (auto _ : state) frames += takeOne();
    const test::UsageSplit used = meter.since();
    const double served = seconds(servedCpu()) - servedBefore;
    for (auto &camera : sdk) camera->stop();
    const auto perFrame = [frames](double value) { return frames > 0 ? value / frames : 0.0; };
    state.counters["sdk_cpu_us"] = perFrame((used.sdk.cpuSeconds - served) * 1e6);
    state.counters["caller_cpu_us"] = perFrame(used.caller.cpuSeconds * 1e6);
    state.counters["emulator_cpu_us"] = perFrame((served + used.emulator.cpuSeconds) * 1e6);
    state.counters["capture_wakeups"] = perFrame(double(used.sdk.wakeups));
    state.counters["caller_wakeups"] = perFrame(double(used.caller.wakeups));
    state.counters["frames"] = frames;
}
BENCHMARK(SdkPerFrame)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(60)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Console output, then the SDK's CPU per group against the kernel's, from the same run's medians.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.aggregate_name != "median") continue;
            const std::string name = run.run_name.function_name;
            if (name == "SdkPerFrame") {
                sdk[run.run_name.args] = run.counters.at("sdk_cpu_us") + run.counters.at("caller_cpu_us");
            } else {
                kernelUs[name] = run.GetAdjustedCPUTime() / 1e3;  // reported in ns
            }
        }
    }

    void printRatios() const {
        if (kernelUs.count("KernelOnly") == 0 || kernelUs.count("KernelAfterSleep") == 0) return;
        for (const auto &[name, us] : sdk) {
            std::printf("%s cameras: SDK %.1f us per group = %.2fx the warm kernel, %.2fx the "
                        "kernel after a sleep\n",
                        name.c_str(), us, us / kernelUs.at("KernelOnly"),
                        us / kernelUs.at("KernelAfterSleep"));
        }
    }

  private:
    std::map<std::string, double> sdk;
    std::map<std::string, double> kernelUs;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
