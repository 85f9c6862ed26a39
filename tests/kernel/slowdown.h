// How many times longer this build's code takes than a plain build's. The smoke tests' virtual
// machine keeps time by counting instructions, so instrumented code would fall behind sources
// that a plain build keeps up with: the sources send that many times fewer bursts a second,
// and the tests' bounds on time stretch with them.
#pragma once

#include <chrono>

namespace Quorvex::test {

#if defined(__SANITIZE_THREAD__)
constexpr int kSlowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kSlowdown = 3;
#else
constexpr int kSlowdown = 1;
#endif

// 30 bursts of four phase frames a second in a plain build.
constexpr int kBurstsPerSecond = 30 / kSlowdown;
constexpr std::chrono::microseconds kBurstPeriod{1000000 / kBurstsPerSecond};

}  // namespace Quorvex::test
