// Python bindings of the virtual camera hardware: the module QuorvexEmulator.
#include <linux/videodev2.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "emulator/python/usb_bindings.h"
#include "emulator/scene/sensor_model.h"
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

// Searches the name table front to back for an exact, case-sensitive match. fail_request calls it
// to turn a test's request name into the code the camera compares, with "any" giving 0. A name
// outside the table raises ValueError in Python, so a misspelt request cannot pass unnoticed.
unsigned long requestCode(const std::string &name) {
    for (const auto &[known, code] : kRequestNames) {
        if (name == known) return code;
    }
    throw py::value_error("unknown request name: " + name);
}

// The reverse of requestCode, used when the request log is handed to Python. The log can hold
// requests the table has no name for, so an unknown code comes back as its decimal digits and
// raises nothing.
std::string requestName(unsigned long code) {
    for (const auto &[name, known] : kRequestNames) {
        if (code == known) return name;
    }
    return std::to_string(code);
}

// Copies a per-pixel map into a new numpy array of 180 rows by 240 columns. The copy takes its
// length from the vector, not from the array, so values must hold exactly one float per pixel,
// 43200 in all.
py::array_t<float> image(const std::vector<float> &values) {
    py::array_t<float> array({kFrameHeight, kFrameWidth});
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

// Checks one map from Python and copies it into a vector. The number of dimensions is tested first
// because shape(0) and shape(1) exist only when the array has those axes. `what` names the map in
// the error, so a caller who passes four maps learns which one is wrong.
std::vector<float> sceneMap(const FloatImage &array, int height, int width, const char *what) {
    if (array.ndim() != 2 || array.shape(0) != height || array.shape(1) != width) {
        throw py::value_error(std::string(what) + " must have shape (" + std::to_string(height) +
                              ", " + std::to_string(width) + ")");
    }
    // FloatImage forces a contiguous row-major float array, converting the caller's array where
    // needed, so a plain pointer range covers it in the order Scene expects. The result is a copy
    // and does not depend on the numpy array's lifetime.
    return std::vector<float>(array.data(), array.data() + array.size());
}

// Runs the sensor model without a camera and returns its phase images as one array, all groups
// joined along the first axis. A bad shape or noise name raises ValueError while the arguments are
// built, before anything is computed.
py::array_t<uint16_t> encode(const FloatImage &depth, const FloatImage &amplitude, float frequency,
                             uint8_t bitShift, const std::string &noise, uint64_t seed,
                             const FineMaps &fine) {
    const std::vector<uint16_t> phases = sensePhases(sceneOf(depth, amplitude, fine), frequency,
                                                     bitShift, 1.0f, sensorModelNamed(noise, seed));
    // Counts images, not groups: one group is 172800 words, and 172800 / 43200 gives 4, while
    // three groups give 12.
    const auto images = static_cast<py::ssize_t>(phases.size() / kFramePixels);
    // The frame constants are converted to ssize_t so that all three extents have the same type,
    // which the shape's initializer list needs.
    py::array_t<uint16_t> array({images, py::ssize_t{kFrameHeight}, py::ssize_t{kFrameWidth}});
    std::copy(phases.begin(), phases.end(), array.mutable_data());
    return array;
}

// Unlike encode, this takes no modulation frequency, because the camera derives it from its own
// controls. Scene and sensor model are both built before the camera is called, so a ValueError
// leaves the camera showing what it showed before.
void showScene(VirtualCsiCamera &camera, const FloatImage &depth, const FloatImage &amplitude,
               uint8_t bitShift, const std::string &noise, uint64_t seed, const FineMaps &fine) {
    camera.showScene(sceneOf(depth, amplitude, fine), bitShift, sensorModelNamed(noise, seed));
}

// Computes the reference values that tests compare a measurement with. It takes a noise level but
// no seed, so the sensor model is always built with seed 0.
py::dict truthOf(const FloatImage &depth, const FloatImage &amplitude, float frequency,
                 const std::string &noise, const FineMaps &fine, float amplitudeScale) {
    const SceneTruth truth = sceneTruth(sceneOf(depth, amplitude, fine), frequency, amplitudeScale,
                                        sensorModelNamed(noise, 0));
    // Filled by hand because image() produces float arrays only, and a bool array can be used
    // directly as a numpy mask.
    py::array_t<bool> valid({kFrameHeight, kFrameWidth});
    std::copy(truth.valid.begin(), truth.valid.end(), valid.mutable_data());
    py::dict result;
    result["depth"] = image(truth.depth);
    result["valid"] = valid;
    result["nearest"] = image(truth.nearest);
    result["farthest"] = image(truth.farthest);
    return result;
}

// Counterpart of image() for the fine maps: 180 x 4 = 720 rows by 240 x 4 = 960 columns. The
// vector must be filled to that size, so call this only for a scene that has fine maps.
py::array_t<float> fineImage(const std::vector<float> &values) {
    py::array_t<float> array({kFineHeight, kFineWidth});
    std::copy(values.begin(), values.end(), array.mutable_data());
    return array;
}

// A scene's maps, with its fine maps after them when asked for (none: empty arrays).
py::tuple sceneArrays(const Scene &scene, bool fine) {
    // planeScene and rampScene leave the fine maps empty, so their bindings pass false here.
    // boxScene fills both, and its binding lets the caller choose. A new scene without fine maps
    // must pass false too, since fineImage expects full maps.
    if (!fine) return py::make_tuple(image(scene.depth), image(scene.amplitude));
    return py::make_tuple(image(scene.depth), image(scene.amplitude), fineImage(scene.fineDepth),
                          fineImage(scene.fineAmplitude));
}

void setPhases(VirtualCsiCamera &camera,
               const py::array_t<uint16_t, py::array::c_style | py::array::forcecast> &phases) {
    // The empty array needs its own test because 0 leaves no remainder. Only the total is checked,
    // not the shape: (4, 180, 240), (8, 180, 240) and a flat array of 172800 words all pass, while
    // three images, 129600 words, do not.
    if (phases.size() == 0 || phases.size() % (4 * kFramePixels) != 0) {
        throw py::value_error("phases must hold groups of four 180 x 240 images");
    }
    camera.setPhases(std::vector<uint16_t>(phases.data(), phases.data() + phases.size()));
}

// Hands one group from Python to the feed. It manages the interpreter lock itself instead of using
// a call_guard like wanted and end, because a guard would release the lock before the numpy data
// had been copied.
bool putGroup(FeedInlet &inlet, uint64_t group,
              const py::array_t<uint16_t, py::array::c_style | py::array::forcecast> &words) {
    // Must come before the release below: while the lock is held, no other Python thread can run
    // and change the array. Afterwards only the C++ vector is used.
    std::vector<uint16_t> copied(words.data(), words.data() + words.size());
    py::gil_scoped_release released;
    return inlet.put(group, std::move(copied));
}

// Builds a list of (name, first, second) tuples in the order the camera returns its records, with
// requestName turning each code into the text tests compare.
py::list requests(const VirtualCsiCamera &camera) {
    py::list result;
    for (const RequestRecord &record : camera.requests()) {
        result.append(py::make_tuple(requestName(record.request), record.first, record.second));
    }
    return result;
}

}  // namespace

// Outside the anonymous namespace because the USB bindings build their scenes with it as well. The
// initializers run in order, so when both base maps have a wrong shape the error names the depth
// map.
Scene sceneOf(const FloatImage &depth, const FloatImage &amplitude, const FineMaps &fine) {
    Scene scene{sceneMap(depth, kFrameHeight, kFrameWidth, "depth"),
                sceneMap(amplitude, kFrameHeight, kFrameWidth, "amplitude"),
                {},
                {}};
    // Without fine maps both vectors stay empty, and Scene::hasFineMaps() then returns false. The
    // pair holds depth first, then amplitude.
    if (fine) {
        scene.fineDepth = sceneMap(fine->first, kFineHeight, kFineWidth, "fine depth");
        scene.fineAmplitude = sceneMap(fine->second, kFineHeight, kFineWidth, "fine amplitude");
    }
    return scene;
}

// Shared by the CSI and USB bindings, so both accept the same noise names and fail with the same
// message.
SensorModel sensorModelNamed(const std::string &noise, uint64_t seed) {
    const std::optional<NoiseLevel> level = noiseLevelNamed(noise);
    if (!level) {
        throw py::value_error("noise must be off, low, realistic or high, not " + noise);
    }
    return sensorModel(*level, seed);
}

// The module name given here must match the file name of the built extension, or Python cannot
// import it. FeedInlet is registered ahead of the camera whose feed_phases returns it.
PYBIND11_MODULE(QuorvexEmulator, m) {
    m.doc() =
        "Virtual ToF cameras: CSI (V4L2 capture nodes, device-tree model), USB boards, scenes";

    py::enum_<LineLayout>(m, "LineLayout")
        .value("PLAIN", LineLayout::Plain)
        .value("PADDED_LINES", LineLayout::PaddedLines)
        .value("XAVIER_GROUPS", LineLayout::XavierGroups);

    // There is no constructor, so Python gets an inlet only from feed_phases. wanted can block
    // until the feed has room, so it releases the interpreter lock to let other Python threads go
    // on.
    py::class_<FeedInlet>(m, "FeedInlet",
                          "The reader's end of a virtual camera's phase feed (feed_phases).")
        .def("wanted", &FeedInlet::wanted, py::call_guard<py::gil_scoped_release>(),
             "Waits until the feed has room: the group it wants next, or None once it ended.")
        .def("put", &putGroup, py::arg("group"), py::arg("words"),
             "Hands in a group, (4, 180, 240) words; False when it is not the one wanted.")
        .def("end", &FeedInlet::end, py::call_guard<py::gil_scoped_release>());

    // Methods that need a conversion go through the free functions above or a lambda: numpy
    // arrays, request names, time stamps. The others bind the camera's own methods directly.
    py::class_<VirtualCsiCamera>(m, "VirtualCsiCamera")
        .def(py::init<int, LineLayout, int, int>(), py::arg("index"), py::arg("layout"),
             py::arg("groups_per_second") = 30, py::arg("phase_gap_us") = 1500)
        .def("set_phases", &setPhases, py::arg("phases"))
        .def("feed_phases", &VirtualCsiCamera::feedPhases, py::arg("groups"), py::arg("ahead"),
             py::call_guard<py::gil_scoped_release>(),
             "Plays groups that a reader hands in through the returned FeedInlet, at most "
             "`ahead` held, in the order the frames ask for them.")
        .def("show_scene", &showScene, py::arg("depth"), py::arg("amplitude"),
             py::arg("bit_shift") = 0, py::arg("noise") = "off", py::arg("seed") = 0,
             py::arg("fine") = py::none(),
             "Shows the scene as the sensor's Range and Exposure controls make it see it, "
             "through the sensor model of the noise level (fine: the scene's (720, 960) fine "
             "depth and amplitude maps, for mixed pixels at edges).")
        .def("set_silent", &VirtualCsiCamera::setSilent, py::arg("silent"))
        .def("number_frames", &VirtualCsiCamera::numberFrames, py::arg("on"),
             "Fills every sample of frame n with n + 1 instead of the scene.")
        .def(
            "script_timestamps",
            [](VirtualCsiCamera &camera, const std::vector<std::pair<int64_t, int64_t>> &stamps) {
                // Each pair becomes a timeval, so (2, 500000) stands for 2.5 seconds. The casts
                // are needed because brace initialization refuses a narrowing conversion from
                // int64_t.
                std::vector<timeval> times;
                for (const auto &[seconds, microseconds] : stamps) {
                    times.push_back(timeval{static_cast<time_t>(seconds),
                                            static_cast<suseconds_t>(microseconds)});
                }
                camera.scriptTimestamps(times);
            },
            py::arg("stamps"),
            "The next frames come at once with these (seconds, us) stamps, counted from the "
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
                // The name is translated first, so an unknown one raises ValueError before the
                // camera's state changes.
                camera.failRequest(requestCode(name), error, times);
            },
            py::arg("request"), py::arg("error"), py::arg("times") = 1)
        .def("requests", &requests)
        .def("clear_requests", &VirtualCsiCamera::clearRequests)
        .def_property_readonly("open_nodes", &VirtualCsiCamera::openNodes);

    m.def("serve_board_model", &serveBoardModel, py::arg("text"));
    m.def("interposed", &interposed);

    m.def(
        "plane_scene", [](float d, float a) { return sceneArrays(planeScene(d, a), false); },
        py::arg("distance"), py::arg("amplitude"));
    // Column 0 gets near and column 239 gets far. With near 1.0 and far 3.39, column 100 lies at 1
    // + 2.39 x 100 / 239 = 2 m, where the amplitude is 2000 / 4 = 500.
    m.def(
        "ramp_scene",
        [](float near, float far) { return sceneArrays(rampScene(near, far), false); },
        py::arg("near"), py::arg("far"));
    // With fine=True the result is a flat tuple of four, while the `fine` arguments elsewhere take
    // a pair, so callers pass the last two arrays together as (depth, amplitude).
    m.def(
        "box_scene", [](bool fine) { return sceneArrays(boxScene(), fine); },
        py::arg("fine") = false,
        "(depth, amplitude) at the pixels' centres; with fine=True also the (720, 960) fine "
        "depth and amplitude maps across the pixels' areas.");
    bindVirtualUsbCameras(m);
    m.def("encode_phases", &encode, py::arg("depth"), py::arg("amplitude"), py::arg("frequency"),
          py::arg("bit_shift"), py::arg("noise") = "off", py::arg("seed") = 0,
          py::arg("fine") = py::none(),
          "The phase images the sensor delivers looking at the scene, (4 n, 180, 240): one "
          "group without noise, the sensor model's groups with it.");
    m.def("scene_truth", &truthOf, py::arg("depth"), py::arg("amplitude"), py::arg("frequency"),
          py::arg("noise") = "off", py::arg("fine") = py::none(), py::arg("amplitude_scale") = 1.0f,
          "What a perfect camera would measure: a dict of depth (at the pixels' centres), "
          "valid (one surface fills the pixel, its samples do not clip, within the unambiguous "
          "range) and the nearest and farthest depth within each pixel's area.");
    m.def(
        "noise_model",
        [](const std::string &noise) {
            // The seed is not among the values returned, so this call takes none and passes 0.
            // Copying into a dict spares SensorModel a Python class of its own.
            const SensorModel model = sensorModelNamed(noise, 0);
            py::dict parameters;
            parameters["gain"] = model.gain;
            parameters["read_noise"] = model.readNoise;
            parameters["ambient"] = model.ambient;
            parameters["groups"] = model.groups;
            return parameters;
        },
        py::arg("noise"),
        "The sensor model's parameters at a noise level, in sample units: gain per "
        "photo-electron, read noise, ambient offset, and the noisy groups it cycles through.");
}
