"""Helpers of the suites that take frames from a virtual camera looking at a known scene."""
import numpy as np
import pytest

# Depth is checked where the signal is strong enough for millimetres.
LIT_AMPLITUDE = 500


def take_frame(camera):
    """The next frame. The ready count survives stop and init, so after a re-init up to three
    requests can consume a count of the old pool and return None at once."""
    for _ in range(4):
        frame = camera.requestFrame(2000)
        if frame is not None:
            return frame
    pytest.fail("no frame")


def assert_depth_frames_match(camera, depth_truth, amplitude_truth, frames=5):
    """The next frames of a DEPTH camera give the scene: depth within 5 mm where the amplitude
    is at least LIT_AMPLITUDE, amplitude within 8."""
    lit = amplitude_truth >= LIT_AMPLITUDE
    for _ in range(frames):
        frame = take_frame(camera)
        depth, amplitude = frame.getDepthData(), frame.getAmplitudeData()
        assert camera.releaseFrame(frame) == 0
        assert depth.shape == (180, 240) and depth.dtype == np.float32
        assert np.abs(depth - depth_truth)[lit].max() < 0.005
        assert np.abs(amplitude - amplitude_truth).max() <= 8
