// Python bindings of the virtual USB ToF cameras: camera boards on a umockdev testbed, each
// streaming the phase images of its own scene.
#include "emulator/python/usb_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emulator/board/camera_board.h"
#include "emulator/board/scene_sensor.h"
#include "emulator/board/tof_frame_source.h"
#include "emulator/usb/usb_testbed.h"
#include "usbcam/board_protocol.h"

namespace py = pybind11;
using namespace Quorvex::emulator;

namespace {

using Phases = py::array_t<uint16_t, py::array::c_style | py::array::forcecast>;

// Checks and copies phase images for both plug and set_phases. Bad input is refused here as
// ValueError, before a frame source is created or changed.
std::vector<uint16_t> phaseWords(const Phases &phases) {
    const size_t groupWords = 4 * TofFrameSource::kPhaseWords;
    // An empty array would pass the remainder test, so it is refused separately. The cast is there
    // because numpy sizes are signed and groupWords is not. One group is 4 x 43200 = 172800 words.
    if (phases.size() == 0 || static_cast<size_t>(phases.size()) % groupWords != 0) {
        throw py::value_error("phases must hold groups of four 180 x 240 images");
    }
    return std::vector<uint16_t>(phases.data(), phases.data() + phases.size());
}

// One emulated board, the image sensor that feeds its stream and the bus it is plugged into.
struct VirtualUsbBoard {
    // Shared with the testbed it is plugged into, so calls through this handle act on the same
    // board the bus serves.
    std::shared_ptr<CameraBoard> board;
    // The same object the board's stream takes its frames from, which is why setPhases here
    // changes what the board sends.
    std::shared_ptr<TofFrameSource> sensor;
    // Weak, so that a board handle kept in Python does not keep the testbed alive.
    std::weak_ptr<UsbTestbed> bus;

    void setPhases(const Phases &phases) { sensor->setPhases(phaseWords(phases)); }

    // Pulls the board out of its bus, or only makes it fail once the bus is gone.
    void unplug() {
        // The locked pointer also keeps the testbed alive until the unplug call has returned.
        if (const std::shared_ptr<UsbTestbed> testbed = bus.lock()) {
            testbed->unplug(*board);
        } else {
            board->unplug();
        }
    }

    // Control transfers as (bmRequestType, bRequest, wValue, wIndex, data bytes).
    py::list controlLog() const {
        py::list log;
        for (const ControlRecord &r : board->controlLog()) {
            // The payload becomes a bytes object with an explicit length, so zero bytes inside it
            // are kept.
            log.append(py::make_tuple(
                r.requestType, r.request, r.value, r.index,
                py::bytes(reinterpret_cast<const char *>(r.data.data()), r.data.size())));
        }
        return log;
    }
};

// The boards of one testbed; they are plugged in while the object lives.
class VirtualUsbCameras {
  public:
    // Plays fixed images whatever the host writes to the sensor registers. The phase gap stays at
    // its default of 250 us, so the four frames of a group start within 3 x 250 = 750 us.
    VirtualUsbBoard plug(const Phases &phases, const std::string &serial, bool usb3,
                         bool superSpeed, int groupsPerSecond) {
        return plugWith(std::make_shared<TofFrameSource>(phaseWords(phases), groupsPerSecond),
                        serial, usb3, superSpeed);
    }

    // A board whose sensor looks at the scene, at the modulation its range registers select.
    VirtualUsbBoard plugScene(const FloatImage &depth, const FloatImage &amplitude,
                              const std::string &serial, bool usb3, bool superSpeed,
                              int groupsPerSecond, const std::string &noise, uint64_t seed,
                              const FineMaps &fine) {
        auto sensor = std::make_shared<SceneSensor>(sceneOf(depth, amplitude, fine),
                                                    groupsPerSecond, sensorModelNamed(noise, seed));
        VirtualUsbBoard plugged = plugWith(sensor->source(), serial, usb3, superSpeed);
        // The lambda owns a reference to the SceneSensor. The returned handle holds just the frame
        // source, so this capture is what keeps the scene side alive to react to register writes.
        plugged.board->watchSensorRegisters(
            [sensor](uint16_t reg, uint32_t value) { sensor->registerWritten(reg, value); });
        return plugged;
    }

  private:
    // Common path of plug and plugScene: fill in the profile, create the board, connect the
    // sensor, then plug it in.
    VirtualUsbBoard plugWith(std::shared_ptr<TofFrameSource> sensor, const std::string &serial,
                             bool usb3, bool superSpeed) {
        BoardProfile profile;
        // usb3 selects the product id and superSpeed the link speed, independently, so the
        // payload-header product can also be tested on a high-speed link.
        if (usb3) profile.productId = Quorvex::usbcam::board::kPayloadHeaderProduct;
        profile.linkSpeed = superSpeed ? LinkSpeed::Super : LinkSpeed::High;
        // A serial longer than the profile's field is cut to fit; a shorter one overwrites just
        // the first characters and leaves the rest of the profile's default.
        std::copy_n(serial.begin(), std::min(serial.size(), profile.serial.size()),
                    profile.serial.begin());
        VirtualUsbBoard plugged{std::make_shared<CameraBoard>(profile), std::move(sensor),
                                testbed_};
        // Uses plugged.sensor because the parameter was moved from above. The source is set before
        // plugging, so the board already has its images when it appears on the bus.
        plugged.board->stream().setFrameSource(plugged.sensor);
        testbed_->plug(plugged.board);
        return plugged;
    }

    // Held by shared_ptr so that boards can refer to it weakly. Once this object is gone, their
    // lock() yields null and unplug takes its other branch.
    std::shared_ptr<UsbTestbed> testbed_ = std::make_shared<UsbTestbed>();
};

}  // namespace

// VirtualUsbBoard has no constructor in Python; handles come from plug and plug_scene. They are
// returned by value, but copies share the same board and sensor.
void bindVirtualUsbCameras(py::module_ &m) {
    py::class_<VirtualUsbBoard>(m, "VirtualUsbBoard")
        .def("set_phases", &VirtualUsbBoard::setPhases, py::arg("phases"))
        .def(
            "set_silent",
            [](VirtualUsbBoard &b, bool silent) { b.board->stream().setSilent(silent); },
            py::arg("silent"))
        .def("unplug", &VirtualUsbBoard::unplug,
             "The board goes from the bus: it answers nothing, and the driver lists it no more.")
        .def(
            "stall_request",
            [](VirtualUsbBoard &b, uint8_t request) { b.board->stallRequest(request); },
            py::arg("request"))
        .def("control_log", &VirtualUsbBoard::controlLog)
        .def("clear_control_log", [](VirtualUsbBoard &b) { b.board->clearControlLog(); })
        .def(
            "sensor_register",
            [](VirtualUsbBoard &b, uint16_t reg) { return b.board->sensorRegister(reg); },
            py::arg("register"))
        .def_property_readonly("frames_sent",
                               [](VirtualUsbBoard &b) { return b.board->stream().framesSent(); });

    // Each instance creates its own testbed. Python code must keep the instance as long as it uses
    // the boards on the bus, since the board handles do not hold it.
    py::class_<VirtualUsbCameras>(m, "VirtualUsbCameras")
        .def(py::init<>())
        .def("plug", &VirtualUsbCameras::plug, py::arg("phases"), py::arg("serial") = "",
             py::arg("usb3") = false, py::arg("super_speed") = false,
             py::arg("groups_per_second") = 30)
        .def("plug_scene", &VirtualUsbCameras::plugScene, py::arg("depth"), py::arg("amplitude"),
             py::arg("serial") = "", py::arg("usb3") = false, py::arg("super_speed") = false,
             py::arg("groups_per_second") = 30, py::arg("noise") = "off", py::arg("seed") = 0,
             py::arg("fine") = py::none(),
             "Plugs a board looking at the scene through the sensor model of the noise level "
             "(fine: the scene's (720, 960) fine depth and amplitude maps, for mixed pixels at "
             "edges): its Range control switches the modulation.");
}
