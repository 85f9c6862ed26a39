// Python bindings of the ToF camera: the module QuorvexDepthCamera.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <stdexcept>

#include "camera/tof_camera.h"
#include "python/frame_handle.h"

namespace py = pybind11;
using namespace Quorvex;

namespace {

constexpr py::ssize_t kHeight = 180;
constexpr py::ssize_t kWidth = 240;

// A fresh C-ordered copy of one buffer of a lent frame.
template <typename T>
py::array_t<T> copyBuffer(const FrameHandle &frame, FrameDataType type, py::ssize_t columns,
                          const char *what) {
    const void *source = frame.checkedNode()->data->getData(type);
    if (source == nullptr) {
        throw py::value_error(std::string("QuorvexFrame holds no ") + what +
                              " data: the camera was initialised for another TOFOutput");
    }
    py::array_t<T> array({kHeight, columns});
    std::memcpy(array.mutable_data(), source, sizeof(T) * kHeight * columns);
    return array;
}

py::object requestFrame(const std::shared_ptr<QuorvexTOFCamera> &camera, int16_t timeout) {
    LinkNode *node = camera->requestFrame(timeout);
    if (node == nullptr) return py::none();
    return py::cast(FrameHandle{camera, node, camera->leaseOf(node)});
}

// Only a frame this camera still lends under the handle's lease goes back to the pool.
int32_t releaseFrame(const std::shared_ptr<QuorvexTOFCamera> &camera, const FrameHandle *frame) {
    if (frame == nullptr || frame->camera.lock() != camera) return -1;
    if (camera->leaseOf(frame->node) != frame->lease) return -1;
    return camera->releaseFrame(frame->node);
}

}  // namespace

PYBIND11_MODULE(QuorvexDepthCamera, m) {
    py::enum_<OutputType>(m, "TOFOutput").value("RAW", RAW).value("DEPTH", DEPTH);
    py::enum_<Connection>(m, "TOFConnect").value("CSI", CSI).value("USB", USB);

    py::class_<QuorvexTOFCamera, std::shared_ptr<QuorvexTOFCamera>>(m, "QuorvexCamera")
        .def(py::init<>())
        .def("init", &QuorvexTOFCamera::init)
        .def("initFromFile", &QuorvexTOFCamera::initFromFile)
        .def("start", &QuorvexTOFCamera::start)
        .def("stop", &QuorvexTOFCamera::stop)
        .def("requestFrame", &requestFrame)
        .def("releaseFrame", &releaseFrame);

    py::class_<FrameHandle>(m, "QuorvexFrame")
        .def(
            "getDepthData",
            [](const FrameHandle &f) { return copyBuffer<float>(f, DEPTH_FRAME, kWidth, "depth"); })
        .def("getAmplitudeData",
             [](const FrameHandle &f) {
                 return copyBuffer<float>(f, AMPLITUDE_FRAME, kWidth, "amplitude");
             })
        .def("getRawData", [](const FrameHandle &f) {
            return copyBuffer<int16_t>(f, RAW_FRAME, 4 * kWidth, "raw");
        });
}
