"""Camera controls from the quorvex package, over the virtual CSI camera and emulated USB boards:
what each camera offers, what a control changes in the frames it delivers, and what is refused."""
import os

import numpy as np
import pytest

import QuorvexEmulator as emulator
import quorvex
from quorvex.virtual import start_csi_camera, start_usb_cameras
from scene_frames import DEPTH_TOLERANCE_M, LIT_AMPLITUDE

CONFIG = os.path.join(os.path.dirname(__file__), "..", "..", "config", "quorvex_tof_240x180.cfg")
RANGE = quorvex.Control("Range", 2, 4, 2, 4, 4)
EXPOSURE = quorvex.Control("Exposure", 1, 1000, 1, 100, 100)

# Every way a camera is reached: how to start its virtual device, the Camera's arguments, and
# the controls it offers.
CONNECTIONS = {
    "csi": (lambda: start_csi_camera("raspberry-pi", "box"), {}, {"Range": RANGE,
                                                                  "Exposure": EXPOSURE}),
    "usb2": (lambda: start_usb_cameras(["box"]), {"connect": "usb"}, {"Range": RANGE}),
    "usb3": (lambda: start_usb_cameras(["box"], usb3=True, super_speed=True),
             {"connect": "usb"}, {"Range": RANGE}),
    "usb-file": (lambda: start_usb_cameras(["box"]), {"connect": "usb", "config": CONFIG},
                 {"Range": RANGE}),
}


def depth_error(frame, metres, exposure=100):
    """The largest error of the frame's depth against the box scene as a camera measuring up
    to `metres` sees it (farther surfaces wrap around), where the signal at that exposure is
    strong enough for millimetres."""
    depth_truth, amplitude_truth = emulator.box_scene()
    lit = amplitude_truth * exposure / 100 >= LIT_AMPLITUDE
    off = np.abs(frame.depth - np.fmod(depth_truth, metres))
    return float(np.minimum(off, metres - off)[lit].max())


@pytest.mark.parametrize("connection", ["usb2", "usb3", "usb-file"])
def test_range_changes_while_streaming_raise_no_warning(connection, caplog):
    """A USB board's stream starts again at each new range: no frame half sent before the
    change may make the first one after it fail, or be said to."""
    start, arguments, _ = CONNECTIONS[connection]
    device = start()
    with caplog.at_level("INFO", logger="quorvex"), quorvex.Camera(**arguments) as camera:
        for change in range(20):
            metres = 2 if change % 2 == 0 else 4
            camera.set_control("Range", metres)
            for frame in camera.frames(timeout_ms=3000, count=2):
                assert depth_error(frame, metres) < DEPTH_TOLERANCE_M, (change, frame.index)
    warnings = [record.getMessage() for record in caplog.records
                if record.levelname in ("WARNING", "ERROR")]
    assert warnings == []
    del device


@pytest.mark.parametrize("connection", sorted(CONNECTIONS))
def test_range_switches_the_modulation_and_depth_stays_right(connection):
    start, arguments, offered = CONNECTIONS[connection]
    device = start()
    with quorvex.Camera(**arguments) as camera:
        assert camera.controls == offered
        assert camera.frequency == 37.5e6
        for metres, frequency in [(2, 75e6), (4, 37.5e6), (2, 75e6)]:
            camera.set_control("Range", metres)
            assert camera.frequency == frequency
            assert camera.controls["Range"].value == metres
            # Every frame after the change, the first included: none measured before it.
            for frame in camera.frames(timeout_ms=3000, count=6):
                assert depth_error(frame, metres) < DEPTH_TOLERANCE_M, (metres, frame.index)
    del device


def test_exposure_scales_the_amplitude_and_leaves_depth_alone():
    device = start_csi_camera("raspberry-pi", "box")
    _, amplitude_truth = emulator.box_scene()
    lit = amplitude_truth >= LIT_AMPLITUDE
    with quorvex.Camera() as camera:
        for exposure in (100, 200, 50):
            camera.set_control("Exposure", exposure)
            frame = camera.frame(2000)
            expected = np.minimum(amplitude_truth * exposure / 100, 16000)
            assert np.abs(frame.amplitude - expected)[lit].max() <= 8
            assert depth_error(frame, 4, exposure) < DEPTH_TOLERANCE_M
            frame.release()
        assert camera.controls["Exposure"].value == 50
    del device


@pytest.mark.parametrize("name, value, message", [
    ("Gain", 1, r"no control named 'Gain'; /dev/video0 has Range, Exposure"),
    ("Range", 3, r"Range goes from 2 to 4 in steps of 2, not 3"),
    ("Range", 8, r"Range goes from 2 to 4, not 8"),
    ("Exposure", 0, r"Exposure goes from 1 to 1000, not 0"),
])
def test_a_control_that_cannot_be_set_is_refused_and_changes_nothing(name, value, message):
    device = start_csi_camera("raspberry-pi", "box")
    with quorvex.Camera() as camera:
        with pytest.raises(quorvex.CameraError, match=message):
            camera.set_control(name, value)
        assert {c.name: c.value for c in camera.controls.values()} == {"Range": 4,
                                                                       "Exposure": 100}
        assert camera.frequency == 37.5e6
    del device


# Values that are not ints, or ints no control holds: refused in one line, never converted.
NOT_CONTROL_VALUES = [
    ("Range", 2.5, TypeError, r"^Range must be an int, not float$"),
    ("Exposure", 999.5, TypeError, r"^Exposure must be an int, not float$"),
    ("Range", 2.0, TypeError, r"^Range must be an int, not float$"),
    ("Range", float("inf"), TypeError, r"^Range must be an int, not float$"),
    ("Range", float("nan"), TypeError, r"^Range must be an int, not float$"),
    ("Exposure", True, TypeError, r"^Exposure must be an int, not bool$"),
    ("Exposure", np.True_, TypeError, r"^Exposure must be an int, not bool_$"),
    ("Range", b"2", TypeError, r"^Range must be an int, not bytes$"),
    ("Range", "2", TypeError, r"^Range must be an int, not str$"),
    ("Range", None, TypeError, r"^Range must be an int, not NoneType$"),
    (b"Range", 2, TypeError, r"^a control's name must be a str, not bytes$"),
    ("Range", 2**63, quorvex.CameraError,
     r": Range takes 64-bit integers, from -9223372036854775808 to 9223372036854775807, "
     r"not 9223372036854775808$"),
    ("Exposure", -2**63 - 1, quorvex.CameraError, r"not -9223372036854775809$"),
    ("Exposure", 2**1000, quorvex.CameraError, r"not an int of 1001 bits$"),
]


@pytest.mark.parametrize("name, value, error, message", NOT_CONTROL_VALUES,
                         ids=[f"{name}={value!r:.24}" for name, value, _, _ in NOT_CONTROL_VALUES])
def test_a_control_value_that_is_not_an_int_it_holds_is_refused_in_one_line(name, value, error,
                                                                           message):
    device = start_csi_camera("raspberry-pi", "box")
    with quorvex.Camera() as camera:
        with pytest.raises(error, match=message) as refused:
            camera.set_control(name, value)
        assert "\n" not in str(refused.value)
        assert {c.name: c.value for c in camera.controls.values()} == {"Range": 4,
                                                                       "Exposure": 100}
        # Integer scalars are ints: numpy's too.
        camera.set_control("Exposure", np.int16(200))
        assert camera.controls["Exposure"].value == 200
    del device


def test_controls_need_a_running_camera():
    camera = quorvex.Camera()
    with pytest.raises(quorvex.CameraError, match="is not running"):
        camera.controls
    with pytest.raises(quorvex.CameraError, match="is not running"):
        camera.set_control("Range", 2)


@pytest.mark.parametrize("connection", ["csi", "usb2"])
def test_the_modulation_frequency_and_controls_are_set_at_open(connection):
    start, arguments, _ = CONNECTIONS[connection]
    device = start()
    wanted = {"Exposure": 300} if connection == "csi" else {}
    with quorvex.Camera(frequency=75e6, controls=wanted, **arguments) as camera:
        assert camera.frequency == 75e6
        assert camera.controls["Range"].value == 2
        for name, value in wanted.items():
            assert camera.controls[name].value == value
        frame = camera.frame(3000)
        assert depth_error(frame, 2) < DEPTH_TOLERANCE_M
        frame.release()
    del device


def test_a_frequency_no_range_selects_is_refused():
    with pytest.raises(ValueError, match=r"37.5e6 \(4 m\) or 75e6 \(2 m\), not 5e\+07"):
        quorvex.Camera(frequency=50e6)


@pytest.mark.parametrize("controls, message", [
    ({"Gain": 2}, "no control named 'Gain'"),
    ({"Exposure": 999.5}, "Exposure must be an int, not float$"),
    ({"Range": True}, "Range must be an int, not bool$"),
])
def test_a_control_refused_at_open_closes_the_camera_again(controls, message):
    device = start_csi_camera("raspberry-pi", "box")
    camera = quorvex.Camera(controls=controls)
    with pytest.raises(quorvex.CameraError, match=message):
        camera.open()
    # The node is free again: another camera opens it.
    with quorvex.Camera() as again:
        again.frame(2000).release()
    del device
