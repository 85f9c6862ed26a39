"""Helpers of the suites that take frames from a virtual CSI camera."""
import numpy as np
import pytest

import QuorvexDepthCamera as qdc
import QuorvexEmulator as emulator

LIT = 500  # the depth of pixels at least this bright is checked against the scene
DEPTH_TOLERANCE_M = 0.005


def started_camera(output=qdc.TOFOutput.DEPTH, index=0):
    """A new camera on /dev/video<index>, initialised for output and streaming."""
    camera = qdc.QuorvexCamera()
    assert camera.init(qdc.TOFConnect.CSI, output, index) == 0, camera.getLastError()
    assert camera.start() == 0, camera.getLastError()
    return camera


def take_frame(camera, timeout_ms=2000):
    """The next frame, which must come within the time-out."""
    frame = camera.requestFrame(timeout_ms)
    if frame is None:
        pytest.fail("no frame")
    return frame


def assert_box_depth(frame):
    """The frame's depth matches the box scene where the scene is lit."""
    depth_truth, amplitude_truth = emulator.box_scene()
    lit = amplitude_truth >= LIT
    error = np.abs(frame.getDepthData() - depth_truth)[lit].max()
    assert error < DEPTH_TOLERANCE_M, f"depth off by {error:.4f} m"
