"""The example program and the virtual-camera launcher as a user runs them."""
import os
import subprocess
import sys

import pytest

LIB = os.path.dirname(__import__("QuorvexDepthCamera").__file__)
LAUNCHER = os.path.join(LIB, "quorvex_virtual.py")
EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "depth_capture.py")


def run(arguments, tmp_path, timeout=60, env=None):
    return subprocess.run([sys.executable] + arguments, capture_output=True, text=True,
                          timeout=timeout, cwd=tmp_path, env=env)


@pytest.mark.parametrize("fps, message", [
    ("0", "0 is outside 1 to 166 groups per second"),
    ("-5", "-5 is outside 1 to 166 groups per second"),
    ("fast", "not a whole number: 'fast'"),
])
def test_launcher_refuses_rates_it_cannot_produce(tmp_path, fps, message):
    result = run([LAUNCHER, "--fps", fps, EXAMPLE], tmp_path)
    assert result.returncode == 2
    assert message in result.stderr


def test_launcher_refuses_a_missing_program(tmp_path):
    result = run([LAUNCHER, "missing.py"], tmp_path)
    assert result.returncode == 2 and "no such program: missing.py" in result.stderr


@pytest.mark.parametrize("frames, code, expected", [
    ("0", 2, "must be at least 1, not 0"),
    ("1", 0, "frames: 1"),
    ("5", 0, "frames per second:"),
])
def test_example_counts_frames(tmp_path, frames, code, expected):
    result = run([LAUNCHER, EXAMPLE, "--frames", frames, "--out", str(tmp_path)], tmp_path)
    assert result.returncode == code, result.stderr
    assert expected in result.stdout + result.stderr
    if frames == "1":
        assert "frames per second" not in result.stdout


def test_example_gives_up_on_a_camera_that_delivers_nothing(tmp_path):
    silent = (
        "import runpy, sys\n"
        "from quorvex.virtual import start_csi_camera\n"
        "node = start_csi_camera()\n"
        "node.set_silent(True)\n"
        f"sys.argv = ['depth_capture.py', '--wait', '1', '--out', {str(tmp_path)!r}]\n"
        f"runpy.run_path({EXAMPLE!r}, run_name='__main__')\n")
    preload = ":".join(filter(None, [os.path.join(LIB, "libquorvex_v4l2.so"),
                                     os.environ.get("LD_PRELOAD")]))
    result = run(["-c", silent], tmp_path, timeout=30, env=dict(os.environ, LD_PRELOAD=preload))
    assert result.returncode == 1
    assert "no frame from the camera in 1 s" in result.stderr


EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")


@pytest.mark.parametrize("example, arguments, expected", [
    ("quickstart.py", [], "frame 9: 3.000 m at the centre"),
    ("point_cloud.py", ["--out", "cloud.ply"], "43200 points written to cloud.ply"),
    ("consumer_thread.py", ["--frames", "12"], "frames received"),
    ("error_handling.py", [], "frame 0 at"),
])
def test_examples_run_on_the_virtual_camera(tmp_path, example, arguments, expected):
    result = run([LAUNCHER, os.path.join(EXAMPLES, example)] + arguments, tmp_path)
    assert result.returncode == 0, result.stderr
    assert expected in result.stdout + result.stderr


# OpenCV's Qt windows look for a desktop session bus, which can block without end on a
# machine that has none: point them at no bus at all.
NO_SESSION_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/dev/null"}
NO_DISPLAY = {name: value for name, value in os.environ.items()
              if name not in ("DISPLAY", "WAYLAND_DISPLAY")}

# Each example that opens a camera, with arguments that keep it short, and what it prints.
CAMERA_EXAMPLES = [
    ("quickstart.py", [], "frame 9: "),
    ("point_cloud.py", ["--out", "cloud.ply"], "43200 points written to cloud.ply"),
    ("consumer_thread.py", ["--frames", "12"], "12 frames received"),
    ("error_handling.py", [], "frame 0 at"),
    ("depth_capture.py", ["--frames", "2", "--out", "."], "frames: 2"),
    ("live_view.py", ["--frames", "5"], ""),
]


def run_example(example, arguments, tmp_path, launcher=(), env=None):
    """The example run under the launcher with its options; a window on a virtual display."""
    command = [LAUNCHER, *launcher, os.path.join(EXAMPLES, example), *arguments]
    if example == "live_view.py":
        return subprocess.run(["xvfb-run", "-a", sys.executable] + command, capture_output=True,
                              text=True, timeout=120, cwd=tmp_path,
                              env=dict(env or os.environ, **NO_SESSION_BUS))
    return run(command, tmp_path, env=env)


@pytest.mark.parametrize("camera", [[], ["--serial", "QRVX-0000-0002"],
                                    ["--connect", "usb", "--index", "1"]],
                         ids=["default", "serial", "index"])
@pytest.mark.parametrize("example, arguments, expected", CAMERA_EXAMPLES)
def test_examples_open_the_virtual_usb_boards(tmp_path, example, arguments, expected, camera):
    result = run_example(example, arguments + camera, tmp_path, launcher=["--usb", "--boards", "2"])
    assert result.returncode == 0, result.stderr
    assert expected in result.stdout + result.stderr


# The virtual boards look at different scenes: the second one sees its wall at 1.5 m.
@pytest.mark.parametrize("camera, centre", [
    ([], "3.000 m"),
    (["--serial", "QRVX-0000-0002"], "1.500 m"),
    (["--connect", "usb", "--index", "1"], "1.500 m"),
    (["--index", "1"], "1.500 m"),
])
def test_quickstart_opens_the_board_it_is_told(tmp_path, camera, centre):
    result = run_example("quickstart.py", camera, tmp_path, launcher=["--usb", "--boards", "2"])
    assert result.returncode == 0, result.stderr
    assert f"frame 9: {centre} at the centre" in result.stdout


@pytest.mark.parametrize("example", [name for name, _, _ in CAMERA_EXAMPLES])
def test_examples_open_the_board_the_serial_names(tmp_path, example):
    # A board that is not there is named: the serial reached the camera.
    result = run_example(example, ["--serial", "QRVX-0000-0009"], tmp_path, launcher=["--usb"])
    assert result.returncode == 1
    assert "no USB camera board has the serial number QRVX-0000-0009" in result.stderr


@pytest.mark.parametrize("example, arguments, environment, message", [
    (name, ["--serial", "QRVX-0000-0001", "--connect", "csi"], {},
     "--serial names a USB camera board: leave out --connect csi")
    for name, _, _ in CAMERA_EXAMPLES] + [
    ("quickstart.py", ["--serial", "QRVX-0000-0001", "--index", "1"], {},
     "give --serial or --index, not both"),
    ("point_cloud.py", [], {"QUORVEX_CONNECT": "firewire"},
     "QUORVEX_CONNECT='firewire' names no connection: give csi or usb"),
])
def test_examples_refuse_options_that_name_no_one_camera(tmp_path, example, arguments,
                                                          environment, message):
    result = run([os.path.join(EXAMPLES, example)] + arguments, tmp_path,
                 env=dict(os.environ, **environment))
    assert result.returncode == 2
    assert len(result.stderr.splitlines()) == 1 and message in result.stderr
    assert "Traceback" not in result.stderr


@pytest.mark.parametrize("display, message", [
    ({}, "live_view.py: the live view needs a display, and neither DISPLAY nor WAYLAND_DISPLAY "
         "is set"),
    ({"DISPLAY": ":1999"}, "live_view.py: the live view cannot reach the display :1999: is the X "
                           "server running?"),
])
def test_live_view_example_says_when_there_is_no_display(tmp_path, display, message):
    result = run([LAUNCHER, os.path.join(EXAMPLES, "live_view.py"), "--frames", "1"], tmp_path,
                 env=dict(NO_DISPLAY, **display))
    assert result.returncode == 1
    assert result.stderr.splitlines() == [message]


def test_multi_camera_example_pairs_frames_and_triggers_all_three(tmp_path):
    result = run([LAUNCHER, "--usb", "--boards", "2", "--also-csi",
                  os.path.join(EXAMPLES, "multi_camera.py"), "--pairs", "3"], tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert [line.split(":")[0] for line in lines] == [
        "paired 1", "paired 2", "paired 3", "triggered 1", "triggered 2", "triggered 3"]
    assert "QRVX-0000-0001 3.00 m, QRVX-0000-0002" in lines[-1] and "/dev/video0 3.00 m" in lines[-1]


def test_error_handling_example_names_the_missing_node(tmp_path):
    result = run([LAUNCHER, os.path.join(EXAMPLES, "error_handling.py"), "--index", "3"],
                 tmp_path)
    assert result.returncode == 1
    assert "cannot open /dev/video3: No such file or directory" in result.stderr


def test_examples_pass_strict_mypy(tmp_path):
    # As the install guide has users run it: --strict, no project configuration (the
    # directory holds none), the build's lib directory on PYTHONPATH.
    examples = sorted(os.path.join(EXAMPLES, name) for name in os.listdir(EXAMPLES)
                      if name.endswith(".py"))
    result = subprocess.run(["mypy", "--strict", "--no-incremental", "--cache-dir",
                             str(tmp_path / "cache")] + examples, capture_output=True, text=True,
                            timeout=300, cwd=tmp_path, env=dict(os.environ, PYTHONPATH=LIB))
    assert result.returncode == 0, result.stdout


# A .npz holds every frame; pictures and point clouds are one file per frame.
@pytest.mark.parametrize("out, saved, check", [
    ("depth.png", "depth-1.png ... depth-3.png",
     lambda path: (path / "depth-3.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"),
    ("cloud.ply", "cloud-1.ply ... cloud-3.ply",
     lambda path: b"element vertex 43200" in (path / "cloud-3.ply").read_bytes()[:200]),
    ("frames.npz", "frames.npz",
     lambda path: __import__("numpy").load(path / "frames.npz")["depth"].shape == (3, 180, 240)),
])
def test_quorvex_capture_writes_each_format(tmp_path, out, saved, check):
    result = run([LAUNCHER, "-m", "quorvex", "capture", "--frames", "3", "--out", out], tmp_path)
    assert result.returncode == 0, result.stderr
    assert f"saved to {saved}\n" in result.stdout
    assert check(tmp_path)


def test_quorvex_list_finds_the_virtual_camera(tmp_path):
    result = run([LAUNCHER, "-m", "quorvex", "list"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "csi 0: /dev/video0 - ready"


def test_quorvex_view_shows_frames_in_a_window(tmp_path):
    shot = tmp_path / "view.png"
    result = subprocess.run(
        ["xvfb-run", "-a", sys.executable, LAUNCHER, "-m", "quorvex", "view", "--frames", "20",
         "--screenshot", str(shot)], capture_output=True, text=True, timeout=120, cwd=tmp_path,
        env=dict(os.environ, **NO_SESSION_BUS))
    assert result.returncode == 0, result.stderr
    import cv2
    picture = cv2.imread(str(shot))
    assert picture.shape == (540, 720, 3)
    assert picture.std() > 20, "a colour-mapped scene, not a blank window"


def test_quorvex_record_then_replay_a_program(tmp_path):
    result = run([LAUNCHER, "--scene", "ramp", "-m", "quorvex", "record", "--frames", "4",
                  "--out", "ramp.npz"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert "4 groups recorded to ramp.npz" in result.stdout
    replay = subprocess.run(
        [sys.executable, "-m", "quorvex", "replay", "ramp.npz", "-m", "quorvex", "capture",
         "--out", "replayed.npz"], capture_output=True, text=True, timeout=60, cwd=tmp_path)
    assert replay.returncode == 0, replay.stderr
    import numpy as np
    depth = np.load(tmp_path / "replayed.npz")["depth"][0]
    assert 0.25 < depth[:, 0].mean() < 0.35 and 3.7 < depth[:, -1].mean() < 3.9, "the ramp"


def test_quorvex_list_and_capture_on_virtual_usb_boards(tmp_path):
    listed = run([LAUNCHER, "--usb", "--boards", "2", "-m", "quorvex", "list"], tmp_path)
    assert listed.returncode == 0, listed.stderr
    assert listed.stdout.splitlines() == ["usb 0: USB board 0 serial QRVX-0000-0001 - ready",
                                          "usb 1: USB board 1 serial QRVX-0000-0002 - ready"]
    captured = run([LAUNCHER, "--usb", "-m", "quorvex", "capture", "--connect", "usb",
                    "--frames", "2", "--out", "usb.npz"], tmp_path)
    assert captured.returncode == 0, captured.stderr
    assert "2 frames from <quorvex.Camera USB board 0" in captured.stdout


DEMO = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "demo.sh")


@pytest.mark.parametrize("environment, message", [
    ({"CONFIG": "file"}, "CONFIG=file: no readable file there; CONFIG takes the path of a USB "
                         "camera's configuration file"),
    ({"CONFIG": "."}, "CONFIG=.: no readable file there"),
    ({"CONFIG": EXAMPLE, "CONNECT": "csi"}, "CONFIG is a USB camera's configuration file"),
])
def test_demo_refuses_a_configuration_it_cannot_use_before_building(tmp_path, environment,
                                                                    message):
    build = tmp_path / "build"
    result = subprocess.run(["sh", DEMO], capture_output=True, text=True, timeout=60,
                            cwd=tmp_path, env=dict(os.environ, BUILD_DIR=str(build),
                                                   **environment))
    assert result.returncode == 2
    assert message in result.stderr
    assert not build.exists(), "nothing was configured or built"
