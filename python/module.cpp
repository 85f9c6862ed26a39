// Python bindings of the ToF camera: the module QuorvexDepthCamera.
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <stdexcept>
#include <vector>

#include "camera/tof_camera.h"
#include "camera/usb/usb_library.h"
#include "python/filter_binding.h"
#include "python/frame_handle.h"
#include "python/log_bridge.h"
#include "python/open_cameras.h"
#ifdef QUORVEX_ROS2
#include "python/ros2_binding.h"
#endif

namespace py = pybind11;
using namespace Quorvex;

namespace {

constexpr py::ssize_t kHeight = kFrameHeight;
constexpr py::ssize_t kWidth = kFrameWidth;

// One buffer of a lent frame, or an error saying why the frame has none.
const void *frameBuffer(const FrameHandle &frame, FrameDataType type, const char *what) {
    const void *source = frame.checkedNode()->data->getData(type);
    if (source == nullptr) {
        throw py::value_error(std::string("QuorvexFrame holds no ") + what +
                              " data: the camera was initialised for another TOFOutput");
    }
    return source;
}

// A fresh C-ordered copy of one buffer of a lent frame.
template <typename T>
py::array_t<T> copyBuffer(const FrameHandle &frame, FrameDataType type, py::ssize_t columns,
                          const char *what) {
    const void *source = frameBuffer(frame, type, what);
    py::array_t<T> array({kHeight, columns});
    std::memcpy(array.mutable_data(), source, sizeof(T) * kHeight * columns);
    return array;
}

// The same copy into the caller's array, so that a capture loop allocates nothing per frame.
// Only an ndarray of exactly the right kind is taken: converting anything else would write
// into a temporary the caller never sees.
template <typename T>
py::array_t<T> copyInto(const FrameHandle &frame, FrameDataType type, py::ssize_t columns,
                        const char *what, const py::object &out) {
    // The texts are made only for a failure: right after a wake-up, turning a dtype into a
    // string costs more than the copy itself.
    const auto kind = [] { return std::string(py::str(py::dtype::of<T>())); };
    const auto shape = [columns] {
        return "(" + std::to_string(kHeight) + ", " + std::to_string(columns) + ")";
    };
    if (!py::isinstance<py::array>(out)) {
        throw py::type_error("out must be a numpy.ndarray of " + kind() + " with shape " + shape());
    }
    auto array = py::reinterpret_borrow<py::array>(out);
    if (!array.dtype().equal(py::dtype::of<T>())) {
        throw py::type_error("out must have dtype " + kind() + ", not " +
                             std::string(py::str(array.dtype())));
    }
    if (array.ndim() != 2 || array.shape(0) != kHeight || array.shape(1) != columns) {
        throw py::value_error("out must have shape " + shape());
    }
    if (!(array.flags() & py::array::c_style) || !array.writeable()) {
        throw py::value_error("out must be C-contiguous and writable");
    }
    const void *source = frameBuffer(frame, type, what);
    std::memcpy(array.mutable_data(), source, sizeof(T) * kHeight * columns);
    return py::reinterpret_borrow<py::array_t<T>>(array);
}

// Waits release the interpreter lock, so that other Python threads run (one of them may be
// the one that releases a frame), and look for signals every slice, so that Ctrl-C ends a
// wait at once with KeyboardInterrupt.
constexpr std::chrono::milliseconds kSignalSlice{50};

py::object requestFrame(const std::shared_ptr<QuorvexTOFCamera> &camera, int16_t timeout) {
    using Clock = QuorvexTOFCamera::Clock;
    std::optional<Clock::time_point> deadline;
    if (timeout >= 0) deadline = Clock::now() + std::chrono::milliseconds(timeout);
    LinkNode *node = nullptr;
    // One place in line for every slice: threads waiting on this camera take turns.
    QuorvexTOFCamera::FrameWait wait;
    for (;;) {
        Clock::time_point slice = Clock::now() + kSignalSlice;
        if (deadline && *deadline < slice) slice = *deadline;
        {
            py::gil_scoped_release unlocked;
            node = camera->waitFrame(wait, slice);
        }
        if (node != nullptr || !camera->isCapturing()) break;
        if (deadline && Clock::now() >= *deadline) break;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    if (node == nullptr) return py::none();
    return py::cast(FrameHandle{camera, node, camera->leaseOf(node)});
}

// init and initFromFile may wait long (a configuration's pauses): the open runs on a thread of
// its own while the caller's thread, without the interpreter lock, looks for signals every
// slice. Ctrl-C interrupts the open, which then fails at once, and raises KeyboardInterrupt.
template <typename Open>
int32_t openInterruptibly(QuorvexTOFCamera &camera, Open open) {
    std::future<int32_t> result = std::async(std::launch::async, [open] {
        pthread_setname_np(pthread_self(), "qvx-open");
        return open();
    });
    bool interrupted = false;
    for (;;) {
        {
            py::gil_scoped_release unlocked;
            if (result.wait_for(kSignalSlice) == std::future_status::ready) break;
        }
        // Until the open ends: it may not have begun to wait when the signal came.
        if (interrupted || PyErr_CheckSignals() != 0) {
            interrupted = true;
            camera.interruptOpen();
        }
    }
    if (interrupted) throw py::error_already_set();
    return result.get();
}

py::list controlsOf(QuorvexTOFCamera &camera) {
    std::vector<ControlInfo> controls;
    {
        py::gil_scoped_release unlocked;
        controls = camera.controls();
    }
    py::list result;
    for (const ControlInfo &c : controls) {
        result.append(py::dict(py::arg("name") = c.name, py::arg("minimum") = c.minimum,
                               py::arg("maximum") = c.maximum, py::arg("step") = c.step,
                               py::arg("default") = c.defaultValue, py::arg("value") = c.value));
    }
    return result;
}

std::string typeName(const py::handle &object) {
    return py::str(object.get_type().attr("__name__"));
}

// A control's value as an int64_t: an int or an integer scalar, never a bool (numpy's neither)
// nor a float, whatever its fraction. TypeError or ValueError in one line otherwise.
int64_t controlValue(const std::string &name, const py::handle &value) {
    const std::string type = typeName(value);
    if (PyBool_Check(value.ptr()) || type == "bool_" || !PyIndex_Check(value.ptr())) {
        throw py::type_error(name + " must be an int, not " + type);
    }
    const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow != 0) {
        // Python writes ints of up to about 14000 bits only (its digit limit).
        const auto bits = number.attr("bit_length")().cast<size_t>();
        const std::string shown = bits <= 256 ? std::string(py::repr(number))
                                              : "an int of " + std::to_string(bits) + " bits";
        throw py::value_error(name + " takes 64-bit integers, from " + std::to_string(INT64_MIN) +
                              " to " + std::to_string(INT64_MAX) + ", not " + shown);
    }
    return result;
}

void setControl(QuorvexTOFCamera &camera, const py::handle &name, const py::handle &value) {
    if (!py::isinstance<py::str>(name)) {
        throw py::type_error("a control's name must be a str, not " + typeName(name));
    }
    const std::string control = py::str(name);
    const int64_t number = controlValue(control, value);
    std::string refused;
    {
        py::gil_scoped_release unlocked;
        refused = camera.setControl(control, number);
    }
    if (!refused.empty()) throw py::value_error(refused);
}

// Only a frame this camera still lends under the handle's lease goes back to the pool.
int32_t releaseFrame(const std::shared_ptr<QuorvexTOFCamera> &camera, const FrameHandle *frame) {
    if (frame == nullptr || frame->camera.lock() != camera) return -1;
    if (camera->leaseOf(frame->node) != frame->lease) return -1;
    return camera->releaseFrame(frame->node);
}

// A getter in its two forms: a fresh copy of the frame's buffer, or a copy into the caller's
// array (out).
template <typename T>
void defineGetter(py::class_<FrameHandle> &frame, const char *name, FrameDataType type,
                  py::ssize_t columns, const char *what) {
    frame.def(name, [type, columns, what](const FrameHandle &f) {
        return copyBuffer<T>(f, type, columns, what);
    });
    frame.def(
        name,
        [type, columns, what](const FrameHandle &f, const py::object &out) {
            return copyInto<T>(f, type, columns, what, out);
        },
        py::arg("out"),
        (std::string("Copies the ") + what + " data into out and returns it.").c_str());
}

// (index, serial) of each USB camera board that gives its serial number.
py::list usbBoards() {
    std::vector<UsbBoard> boards;
    {
        py::gil_scoped_release unlocked;
        boards = scanUsbBoards();
    }
    py::list listed;
    for (const UsbBoard &board : boards) listed.append(py::make_tuple(board.index, board.serial));
    return listed;
}

// Builds an enum from an int only for the values it has: TOFOutput(-5) is an error, not a
// member no method can use.
template <typename Enum>
void refuseUnknownValues(py::enum_<Enum> &type, std::vector<Enum> members) {
    const std::string name = py::str(type.attr("__name__"));
    type.def(py::init([members, name](int value) {
                 for (Enum member : members) {
                     if (value == static_cast<int>(member)) return member;
                 }
                 throw py::value_error(std::to_string(value) + " is not a valid " + name);
             }),
             py::arg("value"), py::prepend());
}

}  // namespace

PYBIND11_MODULE(QuorvexDepthCamera, m) {
    routeMessagesToLogging();
    python::closeCamerasAtExit();
    // The frame shape, for code that sizes its arrays before the first frame.
    m.attr("FRAME_HEIGHT") = kHeight;
    m.attr("FRAME_WIDTH") = kWidth;
    m.attr("RAW_WIDTH") = 4 * kWidth;
    py::enum_<OutputType> output(m, "TOFOutput");
    output.value("RAW", RAW).value("DEPTH", DEPTH);
    refuseUnknownValues(output, {RAW, DEPTH});
    py::enum_<Connection> connect(m, "TOFConnect");
    connect.value("CSI", CSI).value("USB", USB);
    refuseUnknownValues(connect, {CSI, USB});

    defineDepthFilters(m);
#ifdef QUORVEX_ROS2
    python::defineRos2Publisher(m);
#endif

    py::class_<QuorvexTOFCamera, std::shared_ptr<QuorvexTOFCamera>>(m, "QuorvexCamera")
        .def(py::init(&python::makeClosedAtExit),
             "Detects the host board (logged); opens nothing. A camera still open when the "
             "program exits is closed before the interpreter's teardown.")
        .def(
            "init",
            [](QuorvexTOFCamera &camera, Connection connect, OutputType type, int32_t index) {
                return openInterruptibly(camera, [&] { return camera.init(connect, type, index); });
            },
            "Opens the camera: CSI /dev/video<index>, or the index-th USB board with the "
            "built-in configuration. 0 on success; -1 (CSI) or 1 (USB) on failure, explained "
            "by getLastError().")
        .def(
            "initFromFile",
            [](QuorvexTOFCamera &camera, OutputType type, const char *path, float frequency,
               int32_t index) {
                return openInterruptibly(
                    camera, [&] { return camera.initFromFile(type, path, frequency, index); });
            },
            "Opens the index-th USB board with a configuration file; frequency is the "
            "modulation frequency in Hz that the file programs. 0 on success; -1 or 1 on "
            "failure, explained by getLastError().")
        .def("start", &QuorvexTOFCamera::start, py::call_guard<py::gil_scoped_release>(),
             "Starts streaming and capture. 0 on success; -1 on failure (no capture runs), "
             "explained by getLastError().")
        .def("stop", &QuorvexTOFCamera::stop, py::call_guard<py::gil_scoped_release>(),
             "Ends capture and closes the camera (init again before the next start): 0. "
             "RuntimeError 'not capturing' when start was not called since init.")
        .def("requestFrame", &requestFrame,
             "The oldest captured frame, waiting up to timeout ms (-32768..32767: 0 polls, a "
             "negative value waits without limit); None when none comes, the camera is not "
             "capturing or it went away (isDisconnected()). Threads waiting at once are served "
             "in the order they began. The wait lets other threads run and ends with "
             "KeyboardInterrupt on Ctrl-C.")
        .def("releaseFrame", &releaseFrame,
             "Gives a frame back to the camera: 0, or -1 for a frame it does not lend (another "
             "camera's, already released, None).")
        .def("getLastError", &QuorvexTOFCamera::lastError,
             "Why the last init, initFromFile or start failed; empty after a success.")
        .def("isDisconnected", &QuorvexTOFCamera::isDisconnected,
             "True when capture ended because the camera went away (unplugged, its driver "
             "unloaded): requestFrame then returns None at once, getLastError() says why. "
             "Call stop(), then init() and start() once the camera is back. False again after "
             "start().")
        .def("getControls", &controlsOf,
             "The controls the open camera offers, each a dict of name, minimum, maximum, step, "
             "default and value; empty while no camera is open. Waits for the capture thread "
             "while capturing.")
        .def("setControl", &setControl, py::arg("name"), py::arg("value"),
             "Sets a control of getControls() to an int within its range and on its steps; "
             "raises TypeError for a name that is not a str or a value that is not an int (a "
             "bool, a float even without a fraction), ValueError saying why not for any other "
             "(no camera open, an unknown name with the names there are, a value out of range, "
             "the device refusing), each in one line. Groups captured before the "
             "change are dropped; Range (metres) changes the modulation frequency of the depth "
             "arithmetic.")
        .def("getModulationFrequency", &QuorvexTOFCamera::modulationFrequency,
             "The modulation frequency of the depth arithmetic in Hz: 37.5e6 measures up to 4 "
             "m, 75e6 up to 2 m (c / 2f).")
        .def(
            "setFilters",
            [](QuorvexTOFCamera &camera, const PythonFilterChain *filters) {
                // The capture thread gets a chain of its own: its history is no one else's.
                camera.setFilters(
                    filters ? std::make_unique<DepthFilterChain>(filters->chain.specs()) : nullptr);
            },
            py::arg("filters"),
            "Runs the chain (DepthFilters; None: none) on every depth frame the capture thread "
            "computes, from the next one on; raw output is not filtered. The camera keeps a "
            "copy with a history of its own, across stop and init.");

    m.def("scanUsbBoards", &usbBoards,
          "The USB camera boards that give their serial number: (index, serial) pairs, index "
          "as init takes it, serial as the camera shows it (\"QRVX-0000-0001\").");

    py::class_<FrameHandle> frame(m, "QuorvexFrame");
    defineGetter<float>(frame, "getDepthData", DEPTH_FRAME, kWidth, "depth");
    defineGetter<float>(frame, "getAmplitudeData", AMPLITUDE_FRAME, kWidth, "amplitude");
    defineGetter<int16_t>(frame, "getRawData", RAW_FRAME, 4 * kWidth, "raw");
    frame
        .def(
            "getIndex", [](const FrameHandle &f) { return f.checkedNode()->index; },
            "The number of the group this frame holds among those captured since start(); a "
            "gap between two frames shows groups that were dropped.")
        .def(
            "getTimestamp",
            [](const FrameHandle &f) {
                const CaptureStamp &stamp = f.checkedNode()->stamp;
                return double(stamp.seconds) + double(stamp.microseconds) * 1e-6;
            },
            "The sensor's capture time of the group in seconds (the V4L2 buffer time stamp of "
            "its last phase, on the monotonic clock for CSI cameras); 0.0 when the sensor gives "
            "none.");
}
