"""A camera that is unplugged and plugged in again, over the virtual CSI camera and emulated USB
boards: with reconnect=True the program's frames go on, numbered across the gap, with the
controls set again; without it the program hears of the unplug."""
import logging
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
