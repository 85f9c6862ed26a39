"""Recordings a service can rely on: on a small file system that already holds a good recording,
a stop of any kind (SIGTERM, SIGHUP, kill -9) or a full disk keeps every group taken before it
and never the earlier file's loss; each is told in one line with the usual exit status."""
import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types

import numpy as np
import pytest

import quorvex
from recording_files import PLANES, save_npz

TELLING_CLI = os.path.join(os.path.dirname(__file__), "telling_cli.py")
NATIVE_PREFIX = "QuorvexCamera: "
@pytest.fixture
def small_disk(tmp_path):
    """A 2 MB tmpfs holding a good 3-group keep.npz: version 1, as record wrote it until now
    (1 MB)."""
    disk = tmp_path / "disk"
    disk.mkdir()
    if shutil.which("mount") is None:
        pytest.skip("no mount command to make a small tmpfs with")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(disk)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a small tmpfs: {mounted.stderr.strip()}")
    try:
        save_npz(str(disk / "keep.npz"))
        yield disk
    finally:
        subprocess.run(["umount", "-l", str(disk)], check=True)


def command_lines(stderr):
    return [line for line in stderr.splitlines() if not line.startswith(NATIVE_PREFIX)]


def assert_one_line(stderr, line):
    lines = command_lines(stderr)
    assert len(lines) == 1 and lines[0].startswith(line), stderr
    assert "Traceback" not in stderr and "Exception ignored" not in stderr, stderr
    return lines[0]


def assert_keep_is_as_it_was(disk):
    kept = quorvex.load(str(disk / "keep.npz"))
    assert list(kept.index) == [7, 8, 11]
    np.testing.assert_array_equal(np.asarray(kept.raw), PLANES.raw)


def start(arguments, cwd, env=None):
    return subprocess.Popen([sys.executable, "-m", "quorvex"] + arguments, cwd=cwd, text=True,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, **(env or {})))


def after_three_kept(child):
    """The process id of the command once it has kept its third frame (telling_cli.py)."""
    kept = 0
    for told in child.stdout:
        if told.startswith("kept "):
            kept += 1
            if kept == 3:
                return int(told.split()[1])
    raise AssertionError(f"the command ended first: {child.communicate()[1]}")


STOPS = [
    (["record"], signal.SIGTERM, "groups"),
    (["record"], signal.SIGHUP, "groups"),
    (["capture"], signal.SIGTERM, "frames"),
    (["capture"], signal.SIGHUP, "frames"),
]


@pytest.mark.parametrize("command, stop, what", STOPS,
                         ids=[f"{c[0]}-{s.name}" for c, s, _ in STOPS])
def test_a_stop_signal_keeps_what_was_taken(small_disk, command, stop, what):
    child = start(["virtual", TELLING_CLI] + command + ["--frames", "1000", "--out",
                                                       "taken.npz"], small_disk)
    os.kill(after_three_kept(child), stop)
    _, stderr = child.communicate(timeout=30)
    assert child.returncode == 128 + stop, stderr
    line = assert_one_line(stderr, f"quorvex {command[0]}: interrupted: ")
    n = int(line.split(": ")[2].split()[0])
    assert n >= 3 and line.endswith(f"{n} {what} saved to taken.npz")
    if what == "groups":
        assert len(quorvex.load(str(small_disk / "taken.npz")).index) == n
    else:
        assert np.load(small_disk / "taken.npz")["depth"].shape == (n, 180, 240)
    assert_keep_is_as_it_was(small_disk)


def test_kill_9_leaves_every_whole_group_readable_and_the_earlier_file(small_disk):
    child = start(["virtual", TELLING_CLI, "record", "--frames", "1000", "--out", "keep.npz"],
                  small_disk)
    os.kill(after_three_kept(child), signal.SIGKILL)
    child.communicate(timeout=30)
    assert_keep_is_as_it_was(small_disk)
    partial, = glob.glob(str(small_disk / "keep.npz.*.partial"))
    assert len(quorvex.load(partial).index) >= 3


def test_a_full_disk_keeps_the_earlier_recording_and_tells_what_was_kept(small_disk):
    child = start(["virtual", "--fps", "166", "quorvex", "record", "--frames", "100000",
                   "--out", "keep.npz"], small_disk)
    _, stderr = child.communicate(timeout=60)
    assert child.returncode == 1, stderr
    line = assert_one_line(stderr, "quorvex record: cannot write keep.npz: No space left on "
                                   "device: ")
    partial, = glob.glob(str(small_disk / "keep.npz.*.partial"))
    n = len(quorvex.load(partial).index)
    assert line.endswith(f"{n} groups kept in {partial} (keep.npz is as it was)") and n > 3
    assert_keep_is_as_it_was(small_disk)


def fill(disk):
    with open(disk / "filler", "wb", buffering=0) as filler:
        with pytest.raises(OSError, match="No space left"):
            while True:
                filler.write(b"\0" * 4096)


def test_a_capture_onto_a_full_disk_leaves_the_earlier_file(small_disk):
    fill(small_disk)
    result = subprocess.run([sys.executable, "-m", "quorvex", "virtual", "--scene", "ramp",
                             "quorvex", "capture", "--frames", "3", "--out", "keep.npz"],
                            cwd=small_disk, capture_output=True, text=True, timeout=60)
    assert result.returncode == 1, result.stderr
    assert_one_line(result.stderr, "quorvex capture: cannot write keep.npz: No space left on "
                                   "device (keep.npz is as it was): 3 frames not saved")
    assert_keep_is_as_it_was(small_disk)
    assert sorted(os.listdir(small_disk)) == ["filler", "keep.npz"]


class _NoisyCamera:
    """A raw camera whose groups do not compress, without end."""

    output = "raw"
    frequency = 37.5e6
    controls: dict = {}

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return False

    def frames(self, timeout_ms, count):
        noise = np.random.default_rng(0)
        for index in range(count):
            yield types.SimpleNamespace(raw=noise.integers(0, 1 << 15, (180, 960), np.int16),
                                        timestamp=float(index), index=index)


def test_the_package_tells_a_full_disk_as_a_camera_error(small_disk):
    path = str(small_disk / "keep.npz")
    with pytest.raises(quorvex.CameraError, match=r"cannot write .*keep.npz: No space left on "
                                                  r"device: \d+ groups kept in "):
        quorvex.record(path, 1000, camera=_NoisyCamera())
    assert_keep_is_as_it_was(small_disk)


@pytest.fixture
def temporary():
    """A directory for the testbed's: short, as umockdev's socket paths must be."""
    directory = tempfile.mkdtemp(prefix="qvx-")
    yield directory
    shutil.rmtree(directory)


def test_sigterm_under_usb_removes_the_testbed_directory(tmp_path, temporary):
    child = start(["virtual", "--usb", TELLING_CLI, "record", "--connect", "usb", "--frames",
                   "1000", "--out", "taken.npz"], tmp_path, env={"TMPDIR": temporary})
    os.kill(after_three_kept(child), signal.SIGTERM)
    _, stderr = child.communicate(timeout=30)
    assert child.returncode == 128 + signal.SIGTERM, stderr
    assert_one_line(stderr, "quorvex record: interrupted: ")
    assert os.listdir(temporary) == []


def _catches(pid, number):
    """Whether the process has a handler of its own for the signal (its SigCgt mask)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            caught = next(line for line in status if line.startswith("SigCgt:"))
    except (OSError, StopIteration):
        return False  # it has just ended
    return bool(int(caught.split()[1], 16) >> (number - 1) & 1)


@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM], ids=lambda s: s.name)
def test_a_stop_while_the_command_starts_ends_it_in_one_line(tmp_path, stop):
    """Sent as soon as the package has begun to load (it catches SIGTERM from then on), while
    the camera module and NumPy are still being imported."""
    with subprocess.Popen(["sleep", "30"]) as bystander:
        # Under an emulator (qemu-user) /proc shows the emulator's own handlers, which catch
        # every signal once it has started: there is no telling when the program's handler is
        # in. sleep catches none itself.
        time.sleep(0.5)
        emulated = _catches(bystander.pid, signal.SIGTERM)
        bystander.kill()
    if emulated:
        pytest.skip("/proc shows the signal handlers of an emulator, not of the program")
    child = start(["list"], tmp_path)
    while child.poll() is None and not _catches(child.pid, signal.SIGTERM):
        time.sleep(0.0005)
    assert child.poll() is None, "the command ended without ever catching SIGTERM"
    child.send_signal(stop)
    _, stderr = child.communicate(timeout=30)
    assert child.returncode == 128 + stop, stderr
    assert len(command_lines(stderr)) == 1 and "interrupted" in stderr, stderr
    assert "Traceback" not in stderr
