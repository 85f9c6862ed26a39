// CPU time and wake-ups (voluntary context switches) of each of this process's threads, read
// from /proc, so that a benchmark tells the SDK's threads (named "qvx-...") from its caller
// and from an emulator's threads, and charges only the first two to the SDK.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace Quorvex::test {

struct ThreadUsage {
    double cpuSeconds = 0;
    long wakeups = 0;
};

struct UsageSplit {
    ThreadUsage sdk;       // threads the SDK started
    ThreadUsage caller;    // the thread that made the meter
    ThreadUsage emulator;  // every other thread: the emulator's, here
};

class ThreadUsageMeter {
  public:
    ThreadUsageMeter() : caller(static_cast<pid_t>(syscall(SYS_gettid))), start(read()) {}

    // Usage since the meter was made, of threads that run now (a thread that ended is not
    // counted: the SDK's run until the camera stops).
    UsageSplit since() const {
        UsageSplit split;
        for (const auto &[tid, now] : read()) {
            const auto before = start.find(tid);
            const Sample earlier = before == start.end() ? Sample{} : before->second;
            ThreadUsage &group = tid == caller ? split.caller
                                 : now.name.rfind("qvx-", 0) == 0 ? split.sdk
                                                                   : split.emulator;
            group.cpuSeconds += double(now.cpuNs - earlier.cpuNs) * 1e-9;
            group.wakeups += now.wakeups - earlier.wakeups;
        }
        return split;
    }

  private:
    struct Sample {
        std::string name;
        long long cpuNs = 0;
        long wakeups = 0;
    };

    static std::map<pid_t, Sample> read() {
        std::map<pid_t, Sample> threads;
        for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
            Sample sample;
            std::getline(std::ifstream(task.path() / "comm"), sample.name);
            std::ifstream(task.path() / "schedstat") >> sample.cpuNs;
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                    sample.wakeups = std::stol(line.substr(24));
                }
            }
            threads[static_cast<pid_t>(std::stol(task.path().filename()))] = sample;
        }
        return threads;
    }

    pid_t caller;
    std::map<pid_t, Sample> start;
};

}  // namespace Quorvex::test
