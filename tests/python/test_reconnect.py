"""A camera that is unplugged and plugged in again, over the virtual CSI camera and emulated USB
boards: with reconnect=True the program's frames go on, numbered across the gap, with the
controls set again; without it the program hears of the unplug."""
import contextlib
import logging
import os
import signal
import threading
import time

import numpy as np
import pytest

import QuorvexEmulator as emulator
import quorvex
from quorvex.virtual import scene_maps, start_csi_camera, start_usb_cameras
from scene_frames import DEPTH_TOLERANCE_M, LIT_AMPLITUDE

AWAY_S = 1.0  # how long the camera stays unplugged
GROUPS_PER_SECOND = 30
# An emulated processor or a sanitizer (QUORVEX_UNTIMED) runs everything several times slower:
# the bounds below stretch with it, and still tell an unplug noticed from a time-out run out
# for the longer time-outs.
SLOWDOWN = 4 if os.environ.get("QUORVEX_UNTIMED") else 1
# An unplug ends the wait in progress this soon, whatever its time-out (the shortest, 500 ms,
# would run out later).
NOTICED_WITHIN_S = 0.3 * SLOWDOWN
# Without reconnect=True the program hears of an unplug this soon.
DISCONNECTED_WITHIN_S = 1.0 * SLOWDOWN
# The guide's bound on the first frame after the camera's return, and what the shared 2-core
# test machine may add to it: a USB board's open alone sleeps 0.2 s between its three clock
# synchronisations, so a busy machine's delays show on top of a path that takes 0.4 s.
RESUMED_WITHIN_S = 0.5 * SLOWDOWN
MACHINE_NOISE_S = 0.5 * SLOWDOWN


def csi_camera():
    """A virtual CSI camera, the Camera's arguments, and how to unplug and replug it."""
    node = start_csi_camera("raspberry-pi", "box")
    return node, {}, node.unplug, node.replug


def usb_camera():
    """An emulated USB board; it comes back as a new board with the same serial number, on
    another index than before."""
    testbed, boards = start_usb_cameras(["box"])
    plugged = []

    def replug():
        plugged.append(testbed.plug_scene(*scene_maps("box"), serial="QRVX000000010000"))

    return (testbed, boards, plugged), {"connect": "usb"}, boards[0].unplug, replug


def unplug_and_replug(unplug, replug):
    """Unplugs now and plugs in again AWAY_S later; the event is set once it is back, and
    tells when (back_at, monotonic)."""
    back = threading.Event()
    unplug()

    def come_back():
        replug()
        back.back_at = time.monotonic()
        back.set()

    threading.Timer(AWAY_S, come_back).start()
    return back


@contextlib.contextmanager
def bounded(seconds):
    """Fails the test when the block lasts longer than seconds, even inside a wait of the
    camera's (which gives way to signals)."""
    def expired(*_):
        pytest.fail(f"still waiting after {seconds} s")

    previous = signal.signal(signal.SIGALRM, expired)
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        yield
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


@pytest.mark.parametrize("timeout_ms", [500, 5000, -1])
@pytest.mark.parametrize("make", [csi_camera, usb_camera], ids=["csi", "usb"])
def test_an_unplug_ends_the_wait_and_frames_come_soon_after_the_return(make, timeout_ms,
                                                                       caplog):
    caplog.set_level(logging.WARNING, logger="quorvex")
    device, arguments, unplug, replug = make()
    with quorvex.Camera(reconnect=True, **arguments) as camera, bounded(AWAY_S + 10):
        frames = camera.frames(timeout_ms=timeout_ms)
        for _ in range(5):
            last_index, last_seen = next(frames).index, time.monotonic()
        unplugged_at = time.time()  # the clock of the log records
        back = unplug_and_replug(unplug, replug)
        for frame in frames:
            if back.is_set():
                break
            last_index, last_seen = frame.index, time.monotonic()  # captured before the unplug
        resumed = time.monotonic()
    noticed = min(r.created for r in caplog.records if "disconnected" in r.getMessage())
    gap, due = frame.index - last_index, (resumed - last_seen) * GROUPS_PER_SECOND
    print(f"unplug noticed after {noticed - unplugged_at:.2f} s, frames again "
          f"{resumed - back.back_at:.2f} s after the return, index up by {gap} for {due:.0f} "
          "groups due")
    assert noticed - unplugged_at < NOTICED_WITHIN_S
    assert resumed - back.back_at < RESUMED_WITHIN_S + MACHINE_NOISE_S
    # The groups due while the camera was away (time away x rate) show in the index.
    assert abs(gap - due) <= 0.1 * due + 3, (gap, due)
    del device


@pytest.mark.parametrize("timeout_ms", [5000, -1])
@pytest.mark.parametrize("make", [csi_camera, usb_camera], ids=["csi", "usb"])
def test_without_reconnect_an_unplug_raises_disconnected_at_once(make, timeout_ms):
    device, arguments, unplug, _ = make()
    with quorvex.Camera(**arguments) as camera, bounded(10):
        camera.frame(timeout_ms).release()
        unplug()
        unplugged_at = time.monotonic()
        with pytest.raises(quorvex.Disconnected, match="unplugged"):
            while True:  # the frames captured before the unplug come first
                camera.frame(timeout_ms).release()
        assert time.monotonic() - unplugged_at < DISCONNECTED_WITHIN_S
    del device


@pytest.mark.parametrize("make", [csi_camera, usb_camera], ids=["csi", "usb"])
def test_frames_go_on_after_the_camera_comes_back(make, caplog):
    caplog.set_level(logging.WARNING, logger="quorvex")
    device, arguments, unplug, replug = make()
    depth_truth, amplitude_truth = emulator.box_scene()
    lit = amplitude_truth >= LIT_AMPLITUDE
    back = None
    indices = []
    with quorvex.Camera(reconnect=True, frequency=75e6, **arguments) as camera:
        for frame in camera.frames(timeout_ms=500, count=10):
            indices.append(frame.index)
            # Each frame, the first after the gap included, measured at the 2 m range set at
            # open and again at the reconnection.
            off = np.abs(frame.depth - np.fmod(depth_truth, 2.0))
            assert np.minimum(off, 2.0 - off)[lit].max() < DEPTH_TOLERANCE_M, frame.index
            if len(indices) == 5:
                back = unplug_and_replug(unplug, replug)
            if len(indices) == 6:
                resumed = time.monotonic() - back.back_at
                print(f"frames again {resumed:.2f} s after the camera came back")
                assert resumed < 2.0
        assert camera.controls["Range"].value == 2
        assert camera.frequency == 75e6
    steps = np.diff(indices)
    gap = steps[4]
    assert list(np.delete(steps, 4)) == [1] * 8
    # The groups missed while the camera was away show in the index.
    assert gap >= AWAY_S * GROUPS_PER_SECOND * 0.8, indices
    said = [r.getMessage() for r in caplog.records if r.name == "quorvex"]
    assert any("disconnected" in line for line in said), said
    assert any("reconnected" in line for line in said), said
    del device
