// Handlers run on any thread (capture threads, libusb's event handling, the thread that opens a
// camera) and take the interpreter lock to log. From the interpreter's exit on, none takes it
// any more: a thread waiting for the lock while the interpreter finalises would be ended in the
// middle of the camera's code. Later messages are dropped.
#include "python/log_bridge.h"

#include <pybind11/pybind11.h>

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>

#include "base/camera_messages.h"
#include "camera/usb/usb_library.h"

namespace py = pybind11;

namespace Quorvex {
namespace {

// logging.DEBUG, INFO, WARNING and ERROR, by MessageLevel.
constexpr int kLoggingLevels[] = {10, 20, 30, 40};

// Whether handlers may still log, and how many are logging.
struct Gate {
    std::mutex lock;
    std::condition_variable drained;
    int inside = 0;
    bool open = true;
};

// Never destroyed: a capture thread may still pass by while the process exits.
Gate &gate() {
    static Gate *const instance = new Gate;
    return *instance;
}

bool enter() {
    Gate &g = gate();
    std::lock_guard<std::mutex> guard(g.lock);
    if (!g.open || !Py_IsInitialized()) return false;
    ++g.inside;
    return true;
}

void leave() {
    Gate &g = gate();
    {
        std::lock_guard<std::mutex> guard(g.lock);
        --g.inside;
    }
    g.drained.notify_all();
}

int loggingLevel(int level) {
    const int count = static_cast<int>(std::size(kLoggingLevels));
    return kLoggingLevels[level < 0 ? 0 : level >= count ? count - 1 : level];
}

void logRecord(int level, const char *category, const char *text, void *) {
    if (!enter()) return;
    {
        py::gil_scoped_acquire locked;
        // A record is the line: some old messages close with an empty line of their own.
        std::string line(text);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        try {
            py::module_::import("logging")
                .attr("getLogger")(std::string("quorvex.") + category)
                .attr("log")(loggingLevel(level), line);
        } catch (py::error_already_set &error) {
            error.discard_as_unraisable("logging a message of the camera");
        }
    }
    leave();
}

// Runs at the interpreter's exit (atexit), before it finalises: lets the handlers that
// already wait for the interpreter lock log, then closes.
void closeGate() {
    py::gil_scoped_release unlocked;
    Gate &g = gate();
    std::unique_lock<std::mutex> guard(g.lock);
    g.open = false;
    g.drained.wait(guard, [&g] { return g.inside == 0; });
}

}  // namespace

void routeMessagesToLogging() {
    cameraMessages().setHandler(&logRecord, nullptr);
    setUsbLibraryMessageHandler(&logRecord, nullptr);
    py::module_::import("atexit").attr("register")(py::cpp_function(&closeGate));
}

}  // namespace Quorvex
