// Starting and ending the programs the kernel smoke tests run beside themselves.
#include "tests/kernel/child_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace Quorvex::test {

namespace {

// Starts a program from the running executable's directory, waits on a pipe for its first line,
// and later signals or kills it through the stored pid.
std::string siblingPath(const std::string &name) {
    char self[256] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? length : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

}  // namespace

bool ChildProgram::start(const std::string &name, const std::vector<std::string> &arguments,
                         const std::string &readyLine) {
    int out[2];
    if (pipe(out) != 0) return false;
    const std::string program = siblingPath(name);
    // Built before the fork, so the child allocates nothing; the pointers borrow from `program`
    // and `arguments`.
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments) argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(out[1]);
    // The parent has closed its write end, so a child that dies early ends this read instead of
    // blocking it.
    std::string line;
    char c;
    while (pid > 0 && line.size() < 64 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line == readyLine) return true;
    // pid stays set on failure, so that end() still kills and reaps the child.
    std::fprintf(stderr, "%s did not print \"%s\" (it printed \"%s\")\n", name.c_str(),
                 readyLine.c_str(), line.c_str());
    return false;
}

// The check on pid matters: kill with -1 would signal every process it may reach.
bool ChildProgram::signal(int number) { return pid > 0 && kill(pid, number) == 0; }

void ChildProgram::end() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace Quorvex::test
