// Python bindings of the virtual camera hardware: the module QuorvexEmulator.
#include <linux/videodev2.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "emulator/python/usb_bindings.h"
#include "emulator/scene/phase_encoder.h"
#include "emulator/v4l2/virtual_camera.h"

namespace py = pybind11;
using namespace Quorvex;
using namespace Quorvex::emulator;

namespace {

// The requests a node answers, by the names tests use for them ("any" matches every request).
const std::pair<const char *, unsigned long> kRequestNames[] = {
    {"any", 0},
    {"VIDIOC_S_INPUT", VIDIOC_S_INPUT},
    {"VIDIOC_TRY_FMT", VIDIOC_TRY_FMT},
    {"VIDIOC_S_FMT", VIDIOC_S_FMT},
    {"VIDIOC_REQBUFS", VIDIOC_REQBUFS},
    {"VIDIOC_QUERYBUF", VIDIOC_QUERYBUF},
    {"VIDIOC_QBUF", VIDIOC_QBUF},
    {"VIDIOC_DQBUF", VIDIOC_DQBUF},
    {"VIDIOC_STREAMON", VIDIOC_STREAMON},
    {"VIDIOC_STREAMOFF", VIDIOC_STREAMOFF},
    {"VIDIOC_S_CTRL", VIDIOC_S_CTRL},
};

unsigned long requestCode(const std::string &name) {
    for (const auto &[known, code] : kRequestNames) {
        if (name == known) return code;
    }
    throw py::value_error("unknown request name: " + name);
}

std::string requestName(unsigned long code) {
    for (const auto &[name, known] : kRequestNames) {
        if (code == known) return name;
    }
    return std::to_string(code);
}

py::array_t<float> image(const std::vector<float> &values) {
    py::array_t<float> array({kFrameHeight, kFrameWidth});
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

std::tuple<py::array_t<float>, py::array_t<float>> sceneArrays(const Scene &scene) {
    return {image(scene.depth), image(scene.amplitude)};
}

std::vector<float> sceneMap(const FloatImage &array, const char *what) {
    if (array.ndim() != 2 || array.shape(0) != kFrameHeight || array.shape(1) != kFrameWidth) {
        throw py::value_error(std::string(what) + " must have shape (180, 240)");
    }
    return std::vector<float>(array.data(), array.data() + kFramePixels);
}

py::array_t<uint16_t> encode(const FloatImage &depth, const FloatImage &amplitude, float frequency,
                             uint8_t bitShift) {
    const std::vector<uint16_t> phases = encodePhases(sceneOf(depth, amplitude), frequency, bitShift);
    py::array_t<uint16_t> array({4, kFrameHeight, kFrameWidth});
    std::copy(phases.begin(), phases.end(), array.mutable_data());
    return array;
}

void showScene(VirtualCsiCamera &camera, const FloatImage &depth, const FloatImage &amplitude,
               uint8_t bitShift) {
    camera.showScene(sceneOf(depth, amplitude), bitShift);
}

void setPhases(VirtualCsiCamera &camera,
               const py::array_t<uint16_t, py::array::c_style | py::array::forcecast> &phases) {
    if (phases.size() == 0 || phases.size() % (4 * kFramePixels) != 0) {
        throw py::value_error("phases must hold groups of four 180 x 240 images");
    }
    camera.setPhases(std::vector<uint16_t>(phases.data(), phases.data() + phases.size()));
}

py::list requests(const VirtualCsiCamera &camera) {
    py::list result;
    for (const RequestRecord &record : camera.requests()) {
        result.append(py::make_tuple(requestName(record.request), record.first, record.second));
    }
    return result;
}

}  // namespace

Scene sceneOf(const FloatImage &depth, const FloatImage &amplitude) {
    return Scene{sceneMap(depth, "depth"), sceneMap(amplitude, "amplitude")};
}

PYBIND11_MODULE(QuorvexEmulator, m) {
    m.doc() =
        "Virtual ToF cameras: CSI (V4L2 capture nodes, device-tree model), USB boards, scenes";

    py::enum_<LineLayout>(m, "LineLayout")
        .value("PLAIN", LineLayout::Plain)
        .value("PADDED_LINES", LineLayout::PaddedLines)
        .value("XAVIER_GROUPS", LineLayout::XavierGroups);

    py::class_<VirtualCsiCamera>(m, "VirtualCsiCamera")
        .def(py::init<int, LineLayout, int, int>(), py::arg("index"), py::arg("layout"),
             py::arg("groups_per_second") = 30, py::arg("phase_gap_us") = 1500)
        .def("set_phases", &setPhases, py::arg("phases"))
        .def("show_scene", &showScene, py::arg("depth"), py::arg("amplitude"),
             py::arg("bit_shift") = 0,
             "Shows the scene as the sensor's Range and Exposure controls make it see it.")
        .def("set_silent", &VirtualCsiCamera::setSilent, py::arg("silent"))
        .def("number_frames", &VirtualCsiCamera::numberFrames, py::arg("on"),
             "Fills every sample of frame n with n + 1 instead of the scene.")
        .def(
            "script_timestamps",
            [](VirtualCsiCamera &camera, const std::vector<std::pair<int64_t, int64_t>> &stamps) {
                std::vector<timeval> times;
                for (const auto &[seconds, microseconds] : stamps) {
                    times.push_back(timeval{static_cast<time_t>(seconds),
                                            static_cast<suseconds_t>(microseconds)});
                }
                camera.scriptTimestamps(times);
            },
            py::arg("stamps"), "The next frames come at once with these (seconds, us) stamps, counted from the "
            "monotonic time the camera was made.")
        .def("unplug", &VirtualCsiCamera::unplug,
             "The node disappears; open descriptors get ENODEV from now on.")
        .def("replug", &VirtualCsiCamera::replug,
             "The camera comes back: the node opens again (descriptors from before stay dead).")
        .def("grant_buffers", &VirtualCsiCamera::grantBuffers, py::arg("count"))
        .def("set_buffer_length", &VirtualCsiCamera::setBufferLength, py::arg("length"))
        .def(
            "fail_request",
            [](VirtualCsiCamera &camera, const std::string &name, int error, int times) {
                camera.failRequest(requestCode(name), error, times);
            },
            py::arg("request"), py::arg("error"), py::arg("times") = 1)
        .def("requests", &requests)
        .def("clear_requests", &VirtualCsiCamera::clearRequests)
        .def_property_readonly("open_nodes", &VirtualCsiCamera::openNodes);

    m.def("serve_board_model", &serveBoardModel, py::arg("text"));
    m.def("interposed", &interposed);

    m.def(
        "plane_scene", [](float d, float a) { return sceneArrays(planeScene(d, a)); },
        py::arg("distance"), py::arg("amplitude"));
    m.def(
        "ramp_scene", [](float near, float far) { return sceneArrays(rampScene(near, far)); },
        py::arg("near"), py::arg("far"));
    m.def("box_scene", [] { return sceneArrays(boxScene()); });
    bindVirtualUsbCameras(m);
    m.def("encode_phases", &encode, py::arg("depth"), py::arg("amplitude"), py::arg("frequency"),
          py::arg("bit_shift"));
}
