/*
 * Measures requests by the calling thread's processor clock and adds them to one atomic total. The
 * waited time is per thread and reset by beginServing, so a request must begin, wait and end on
 * one thread, without nesting.
 */
#include "emulator/v4l2/served_cpu.h"

#include <time.h>

#include <atomic>

namespace Quorvex::emulator {
namespace {

std::atomic<int64_t> servedCpuNs{0};
thread_local int64_t cpuWaiting = 0;

}  // namespace

int64_t threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

int64_t beginServing() {
    cpuWaiting = 0;
    return threadCpuNs();
}

void endServing(int64_t began) {
    servedCpuNs.fetch_add(threadCpuNs() - began - cpuWaiting, std::memory_order_relaxed);
}

void endOfWait(int64_t began) { cpuWaiting += threadCpuNs() - began; }

std::chrono::nanoseconds servedCpu() {
    return std::chrono::nanoseconds(servedCpuNs.load(std::memory_order_relaxed));
}

}  // namespace Quorvex::emulator
