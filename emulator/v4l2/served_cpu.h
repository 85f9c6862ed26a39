// Processor time the virtual nodes spend serving requests, in whichever thread made them: what
// no real capture driver costs its caller, so that benchmarks can leave it out. Waits inside a
// request are not counted: going to sleep and waking up costs the same with any driver.
#pragma once

#include <chrono>
#include <cstdint>

namespace Quorvex::emulator {

int64_t threadCpuNs();

// Bracket a request: its processor time, less that of its waits, is added to servedCpu().
int64_t beginServing();
void endServing(int64_t began);
// Bracket a wait inside a request.
void endOfWait(int64_t began);

std::chrono::nanoseconds servedCpu();

}  // namespace Quorvex::emulator
