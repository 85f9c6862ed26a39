// A program of this build started beside the running test (from the test's own directory),
// held until the test ends it: the V4L2 smoke's feeder, the USB smoke's gadgets.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Quorvex::test {

class ChildProgram {
  public:
    ChildProgram() = default;
    ChildProgram(const ChildProgram &) = delete;
    ChildProgram &operator=(const ChildProgram &) = delete;
    ~ChildProgram() { end(); }

    // Starts `name` with `arguments`; false (with the reason on standard error) when the first
    // line it prints is not `readyLine`. Its later output goes nowhere.
    bool start(const std::string &name, const std::vector<std::string> &arguments,
               const std::string &readyLine);
    // True when the signal was delivered.
    bool signal(int number);
    void end();

  private:
    pid_t pid = -1;
};

}  // namespace Quorvex::test
