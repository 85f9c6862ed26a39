// What the SDK costs per frame beyond the depth arithmetic: 1, 2 and 4 virtual CSI cameras at
// 30 groups per second, each read by the caller, against the kernel alone and the virtual
// node's own work, all in the same run. Process CPU time, medians of repetitions.
//
//   overhead = (SdkPerFrame - VirtualNodeDelivery) / KernelOnly     (target: at most 1.3)
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/depth/depth_compute.h"
#include "camera/depth/depth_parameters.h"
#include "camera/sensor_factory.h"
#include "camera/tof_camera.h"
#include "emulator/scene/phase_encoder.h"
#include "emulator/scene/scene.h"
#include "emulator/v4l2/line_layout.h"
#include "emulator/v4l2/virtual_camera.h"

using namespace Quorvex;
using namespace Quorvex::emulator;

namespace {

const DepthParams kParams{0, 37500000.0f, kLightSpeed, kPi};
constexpr int kFirstNode = 20;

std::vector<uint16_t> sceneGroup() { return encodePhases(boxScene(), kParams.frequency, 0); }

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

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

// What a virtual node does per group inside the caller's poll: lay out four frames and copy
// them into capture buffers. Not part of the SDK; subtracted from SdkPerFrame.
void VirtualNodeDelivery(benchmark::State &state) {
    const std::vector<uint16_t> group = sceneGroup();
    std::vector<uint8_t> laidOut(layoutFrameBytes(LineLayout::Plain));
    std::vector<uint8_t> buffers(4 * laidOut.size());
    for (auto _ : state) {
        for (int phase = 0; phase < 4; ++phase) {
            layOutFrame(LineLayout::Plain, group.data() + phase * kFramePixels, laidOut.data());
            std::memcpy(buffers.data() + phase * laidOut.size(), laidOut.data(), laidOut.size());
        }
        benchmark::DoNotOptimize(buffers.data());
    }
}
BENCHMARK(VirtualNodeDelivery)->Repetitions(5)->ReportAggregatesOnly(true);

// One iteration takes one depth frame from every camera; the counter is the process's CPU per
// frame per camera (capture threads, the caller and the virtual nodes together).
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
    const double began = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double callerBegan = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    for (auto _ : state) frames += takeOne();
    const double used = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - began;
    const double callerUsed = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - callerBegan;
    for (auto &camera : sdk) camera->stop();
    state.counters["cpu_us_per_frame"] = frames > 0 ? used * 1e6 / frames : 0.0;
    // The caller's own share: the rest is the capture threads and the virtual nodes.
    state.counters["caller_cpu_us_per_frame"] = frames > 0 ? callerUsed * 1e6 / frames : 0.0;
    state.counters["frames"] = frames;
}
BENCHMARK(SdkPerFrame)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(60)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
