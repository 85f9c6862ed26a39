"""The native messages as records of the logger quorvex: nothing printed behind the logger's
back, each failure told once, levels and logger names as a program sees them."""
import ctypes
import os
import subprocess
import sys

import pytest

import QuorvexDepthCamera as qdc
from quorvex.virtual import start_csi_camera, start_usb_cameras

EXAMPLE_CONFIG = os.path.join(os.path.dirname(__file__), "..", "..", "config",
                              "quorvex_tof_240x180.cfg")

# A program that captures from a CSI camera and a USB board (built in and from a file) and
# lists the cameras; argv[1] is the level set on the logger quorvex, or "untouched".
CAPTURING = """
import logging, sys
import quorvex
from quorvex.virtual import start_csi_camera, start_usb_cameras
if sys.argv[1] != "untouched":
    logging.getLogger("quorvex").setLevel(sys.argv[1])
node = start_csi_camera("raspberry-pi", "box")
testbed, boards = start_usb_cameras(["box"])
for connect, config in [("csi", None), ("usb", None), ("usb", sys.argv[2])]:
    with quorvex.Camera(connect=connect, config=config) as camera:
        for frame in camera.frames(count=3):
            frame.depth
assert [d.connect for d in quorvex.list_devices()] == ["csi", "usb"]
"""

# A program that opens a camera that is not there and lets the exception end it.
FAILING = """
import logging, sys
import quorvex
from quorvex.virtual import start_csi_camera, start_usb_cameras
if sys.argv[3] == "configured":
    logging.basicConfig()
node = start_csi_camera("raspberry-pi", "box")
testbed, boards = start_usb_cameras(["box"])
quorvex.Camera(connect=sys.argv[1], index=int(sys.argv[2])).open()
"""

# A program that ends while its camera streams from a board that was pulled out: the capture
# thread keeps failing, and saying so, while the interpreter exits.
LEFT_STREAMING = """
import logging, sys
logging.basicConfig(stream=sys.stdout, level=logging.DEBUG)
import QuorvexDepthCamera as q
from quorvex.virtual import start_usb_cameras
camera = None  # cleared at exit before the testbed, which its stop still talks to
testbed, boards = start_usb_cameras(["box"])
camera = q.QuorvexCamera()
assert camera.init(q.TOFConnect.USB, q.TOFOutput.DEPTH, 0) == 0 and camera.start() == 0
boards[0].unplug()
print("leaving", flush=True)
"""


def run_child(program, *arguments):
    return subprocess.run([sys.executable, "-c", program, *arguments], capture_output=True,
                          text=True, timeout=120, env=os.environ)


@pytest.mark.parametrize("level", ["ERROR", "untouched"])
def test_a_normal_capture_prints_nothing(level):
    result = run_child(CAPTURING, level, EXAMPLE_CONFIG)
    assert result.returncode == 0, result.stderr
    assert (result.stdout, result.stderr) == ("", "")


@pytest.mark.parametrize("logging_setup", ["configured", "untouched"])
@pytest.mark.parametrize("connect, index, reason", [
    ("usb", 1, "cannot open USB camera 1: no camera board at index 1 (1 found"),
    ("csi", 4, "cannot open /dev/video4: No such file or directory"),
])
def test_a_failure_is_told_once_by_its_exception(connect, index, reason, logging_setup):
    result = run_child(FAILING, connect, str(index), logging_setup)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.count(reason) == 1, result.stderr
    last = result.stderr.rstrip().splitlines()[-1]
    assert last.startswith("quorvex.camera.CameraError: cannot open <quorvex.Camera")
    assert reason in last


def test_the_interpreter_exits_while_a_camera_still_says_things():
    result = run_child(LEFT_STREAMING)
    assert result.returncode == 0, result.stderr
    assert "leaving" in result.stdout


def print_usb_version(bcd):
    function = getattr(ctypes.CDLL(qdc.__file__), "_Z15printUSBVersiont")  # C++ linkage
    function.argtypes = [ctypes.c_ushort]
    function(bcd)


def config_with_unknown_section(directory):
    path = directory / "extra.cfg"
    with open(EXAMPLE_CONFIG) as example:
        path.write_text("[extra]\n" + example.read())
    return str(path)


def open_from_file(path):
    camera = qdc.QuorvexCamera()
    assert camera.initFromFile(qdc.TOFOutput.DEPTH, path, 37.5e6, 0) == 0
    return camera


@pytest.mark.parametrize("act, category, said", [
    (lambda tmp_path: qdc.QuorvexCamera(), "camera",
     "DEBUG Identify model is Raspberry_Pi or other"),
    (lambda tmp_path: print_usb_version(0x0210), "driver", "INFO usb version:2.1"),
    (lambda tmp_path: open_from_file(config_with_unknown_section(tmp_path)), "config",
     "WARNING {tmp_path}/extra.cfg:1: warning: unknown section [extra]; ignored"),
    (lambda tmp_path: open_from_file(EXAMPLE_CONFIG), "usb", "INFO Serial: QRVX-0000-0001"),
], ids=["board", "driver", "parser", "usb sensor"])
def test_each_library_logs_under_its_category(act, category, said, messages, tmp_path):
    node = start_csi_camera("raspberry-pi", "box")
    testbed, boards = start_usb_cameras(["box"])
    messages.take(category)
    act(tmp_path)
    assert messages.take(category) == said.format(tmp_path=tmp_path)
