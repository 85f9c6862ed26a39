"""Helpers of the suites that take frames from a virtual camera looking at a known scene."""
import numpy as np
import pytest

import QuorvexEmulator as emulator

# Depth is checked where the signal is strong enough for millimetres.
LIT_AMPLITUDE = 500
DEPTH_TOLERANCE_M = 0.005


def take_frame(camera, timeout_ms=2000):
    """The next frame, which must come within the time-out."""
    frame = camera.requestFrame(timeout_ms)
    if frame is None:
        pytest.fail("no frame")
    return frame


def assert_depth_frames_match(camera, depth_truth, amplitude_truth, frames=5):
    """The next frames of a DEPTH camera give the scene: depth within 5 mm where the amplitude
    is at least LIT_AMPLITUDE, amplitude within 8."""
    lit = amplitude_truth >= LIT_AMPLITUDE
    for _ in range(frames):
        frame = take_frame(camera)
        depth, amplitude = frame.getDepthData(), frame.getAmplitudeData()
        assert camera.releaseFrame(frame) == 0
        assert depth.shape == (180, 240) and depth.dtype == np.float32
        assert np.abs(depth - depth_truth)[lit].max() < DEPTH_TOLERANCE_M
        assert np.abs(amplitude - amplitude_truth).max() <= 8


def assert_box_depth(frame):
    """The frame's depth matches the box scene where the scene is lit."""
    depth_truth, amplitude_truth = emulator.box_scene()
    lit = amplitude_truth >= LIT_AMPLITUDE
    error = np.abs(frame.getDepthData() - depth_truth)[lit].max()
    assert error < DEPTH_TOLERANCE_M, f"depth off by {error:.4f} m"
