// Capture cycles per second with an instant scripted sensor, and heap allocations per cycle.
#include <benchmark/benchmark.h>

#include "tests/camera/counting_sensor.h"

using namespace Quorvex;
using namespace Quorvex::test;

namespace {

// One iteration: wait for the next published frame, take it and give it back.
void CaptureCycle(benchmark::State &state) {
    auto script = std::make_shared<SensorScript>();
    QuorvexTOFCamera camera("/nonexistent", countingFactory(script));
    camera.init(CSI, static_cast<OutputType>(state.range(0)), 0);
    camera.start();
    script->waitForEntered(2);
    const long allocationsBefore = countedAllocations();
    const int cyclesBefore = script->entered();
    for (auto _ : state) {
        LinkNode *frame = camera.requestFrame(-1);
        if (frame != nullptr) camera.releaseFrame(frame);
    }
    const int cycles = script->entered() - cyclesBefore;
    camera.stop();
    state.counters["cycles"] = cycles;
    state.counters["allocations_per_cycle"] =
        cycles > 0 ? double(countedAllocations() - allocationsBefore) / cycles : 0.0;
    state.SetLabel(state.range(0) == RAW ? "RAW" : "DEPTH");
}
BENCHMARK(CaptureCycle)->Arg(RAW)->Arg(DEPTH)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
