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
        "from quorvex_virtual import start_csi_camera\n"
        "node = start_csi_camera()\n"
        "node.set_silent(True)\n"
        f"sys.argv = ['depth_capture.py', '--wait', '1', '--out', {str(tmp_path)!r}]\n"
        f"runpy.run_path({EXAMPLE!r}, run_name='__main__')\n")
    preload = ":".join(filter(None, [os.path.join(LIB, "libquorvex_v4l2.so"),
                                     os.environ.get("LD_PRELOAD")]))
    result = run(["-c", silent], tmp_path, timeout=30, env=dict(os.environ, LD_PRELOAD=preload))
    assert result.returncode == 1
    assert "no frame from the camera in 1 s" in result.stderr
