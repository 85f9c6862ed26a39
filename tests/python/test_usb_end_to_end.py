"""The USB camera end to end: the Python module, the USB sensor, the driver library and the real
libusb, with emulated camera boards on a umockdev testbed looking at known scenes."""
import os
import subprocess
import sys
import time

import numpy as np
import pytest

import QuorvexDepthCamera as qdc
import QuorvexEmulator as emulator
from quorvex_virtual import scene_phases, start_usb_cameras
from scene_frames import assert_depth_frames_match, take_frame

USB = qdc.TOFConnect.USB
DEPTH, RAW = qdc.TOFOutput.DEPTH, qdc.TOFOutput.RAW
FREQUENCY = 37.5e6
EXAMPLE_CONFIG = os.path.join(os.path.dirname(__file__), "..", "..", "config",
                              "quorvex_tof_240x180.cfg")
CONFIGURATIONS = ["built-in", "example file"]
BOARDS = {"usb2": {}, "usb3": {"usb3": True, "super_speed": True}}


def started_camera(output, configuration="built-in", index=0):
    camera = qdc.QuorvexCamera()
    if configuration == "built-in":
        assert camera.init(USB, output, index) == 0
    else:
        assert camera.initFromFile(output, EXAMPLE_CONFIG, FREQUENCY, index) == 0
    assert camera.start() == 0
    return camera


def expected_raw(scene):
    """Converted samples, row r holding phases 0..3 of sensor row r side by side."""
    words = scene_phases(scene, FREQUENCY)
    converted = (words << 5).astype(np.int16) >> 1
    return converted.transpose(1, 0, 2).reshape(180, 960)


@pytest.mark.parametrize("board", sorted(BOARDS))
@pytest.mark.parametrize("configuration", CONFIGURATIONS)
def test_depth_and_amplitude_match_the_scene(configuration, board, capfd):
    depth_truth, amplitude_truth = emulator.box_scene()
    testbed, boards = start_usb_cameras([(depth_truth, amplitude_truth)], **BOARDS[board])
    camera = started_camera(DEPTH, configuration)
    assert "Serial: QRVX-0000-0001\n" in capfd.readouterr().out
    assert_depth_frames_match(camera, depth_truth, amplitude_truth)
    assert camera.stop() == 0
    assert capfd.readouterr().out.endswith("Capture thread stopped.\n")


@pytest.mark.parametrize("configuration", CONFIGURATIONS)
def test_raw_output_holds_the_phases_side_by_side(configuration):
    scene = emulator.ramp_scene(0.3, 3.8)
    testbed, boards = start_usb_cameras([scene])
    camera = started_camera(RAW, configuration)
    frame = take_frame(camera)
    np.testing.assert_array_equal(frame.getRawData(), expected_raw(scene))
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0


def test_two_boards_each_show_their_own_scene():
    scenes = [emulator.plane_scene(1.0, 2000.0), emulator.plane_scene(2.5, 2000.0)]
    testbed, boards = start_usb_cameras(scenes)
    for index, (depth_truth, _) in enumerate(scenes):
        camera = started_camera(DEPTH, index=index)
        frame = take_frame(camera)
        assert np.abs(frame.getDepthData() - depth_truth).max() < 0.005
        assert camera.releaseFrame(frame) == 0
        assert camera.stop() == 0


def test_init_fails_without_a_board(capfd):
    testbed, boards = start_usb_cameras([])
    camera = qdc.QuorvexCamera()
    assert camera.init(USB, DEPTH, 0) == 1
    assert capfd.readouterr().out.startswith("Cannot open camera.rtn_val = ")
    assert camera.initFromFile(DEPTH, "/nonexistent.cfg", FREQUENCY, 0) == 1
    assert capfd.readouterr().out == ("/nonexistent.cfg: error: No such file or directory\n"
                                      "Cannot find configuration file.\n\n")


def unplugged_camera(capfd):
    """A streaming camera whose board was unplugged, and the way to plug a new one in."""
    testbed, boards = start_usb_cameras(["box"])
    camera = started_camera(DEPTH)
    assert camera.releaseFrame(take_frame(camera)) == 0
    capfd.readouterr()
    boards[0].unplug()
    time.sleep(0.5)  # the capture thread meets the dead device many times over
    return camera, testbed


def test_unplug_is_reported_once_stop_is_prompt_and_a_new_board_works(capfd):
    camera, testbed = unplugged_camera(capfd)
    began = time.monotonic()
    assert camera.stop() == 0
    assert time.monotonic() - began < 1.0
    printed = capfd.readouterr().out
    assert printed.count("Error capture image, rtn_val = ") == 1, printed
    assert printed.endswith("Capture thread stopped.\n")

    board = testbed.plug(scene_phases("box"), serial="QRVX000000020000")
    assert camera.init(USB, DEPTH, 0) == 0
    assert "Serial: QRVX-0000-0002\n" in capfd.readouterr().out
    assert camera.start() == 0
    assert camera.releaseFrame(take_frame(camera)) == 0
    assert camera.stop() == 0


def test_no_frame_comes_from_an_unplugged_board(capfd):
    camera, testbed = unplugged_camera(capfd)
    for _ in range(4):  # frames captured before the unplug
        frame = camera.requestFrame(300)
        if frame is None:
            break
        camera.releaseFrame(frame)
    assert frame is None
    assert camera.stop() == 0


def test_the_launcher_runs_a_program_unchanged_against_virtual_usb_cameras(tmp_path):
    program = tmp_path / "two_cameras.py"
    program.write_text(
        "import QuorvexDepthCamera as q\n"
        "for index in (0, 1):\n"
        "    camera = q.QuorvexCamera()\n"
        "    assert camera.init(q.TOFConnect.USB, q.TOFOutput.DEPTH, index) == 0\n"
        "    assert camera.start() == 0\n"
        "    frame = None\n"
        "    while frame is None:\n"
        "        frame = camera.requestFrame(2000)\n"
        "    print('centre', index, round(float(frame.getDepthData()[90, 120]), 2))\n"
        "    camera.releaseFrame(frame)\n"
        "    camera.stop()\n")
    launcher = os.path.join(os.path.dirname(qdc.__file__), "quorvex_virtual.py")
    # Started without umockdev's preload library (a sanitizer runtime stays): the launcher
    # provides it.
    preload = os.environ.get("LD_PRELOAD", "").replace(":", " ").split()
    environment = dict(os.environ, LD_PRELOAD=" ".join(
        library for library in preload if "libumockdev-preload" not in library))
    finished = subprocess.run(
        [sys.executable, launcher, "--usb", "--boards", "2", "--scene", "plane", str(program)],
        env=environment, capture_output=True, text=True, timeout=60)
    assert finished.returncode == 0, finished.stderr
    lines = finished.stdout.splitlines()
    assert "Serial: QRVX-0000-0001" in lines and "Serial: QRVX-0000-0002" in lines
    assert "centre 0 1.5" in lines  # the plane at 1.5 m; camera 1 looks at the next scene
    assert "centre 1 1.5" not in lines
