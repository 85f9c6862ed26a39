"""The virtual cameras' noisy sensor as a program sees it: depth that scatters around the truth
as much as its noise level says, on CSI and on USB, and edges that show flying pixels."""
import numpy as np
import pytest

import quorvex
from quorvex.virtual import scene_truth, start_csi_camera, start_usb_cameras

LEVELS = ("off", "low", "realistic", "high")


def frames_of(camera_kind, noise, count=12):
    if camera_kind == "csi":
        hardware = start_csi_camera("raspberry-pi", "box", noise=noise, seed=1)
    else:
        hardware = start_usb_cameras(["box"], noise=noise, seed=1)
    with quorvex.Camera(camera_kind) as camera:
        depth = np.array([frame.depth.copy() for frame in camera.frames(count=count)])
    del hardware
    return depth


@pytest.mark.parametrize("camera_kind", ["csi", "usb"])
def test_depth_scatters_around_the_truth_as_the_noise_level_says(camera_kind):
    truth = scene_truth("box", noise="realistic")
    valid = truth["valid"]
    spreads = []
    for noise in LEVELS:
        depth = frames_of(camera_kind, noise)
        error = depth[:, valid] - truth["depth"][valid]
        # Noise, not bias: on average each pixel measures its surface.
        assert abs(np.median(error.mean(axis=0))) < 0.003, noise
        spreads.append(float(depth[:, valid].astype(np.float64).std(axis=0).mean()))
    off, low, realistic, high = spreads
    assert off == 0.0
    # The box scene's wall reads about 2 cm of noise at the realistic level.
    assert 0.003 < low < realistic < high
    assert 0.008 < realistic < 0.03


def test_pixels_across_the_edges_fly_between_the_surfaces():
    truth = scene_truth("box", noise="low")
    mixed = (truth["nearest"] == np.float32(1.5)) & (truth["farthest"] == np.float32(3.0))
    depth = frames_of("csi", "low", count=3)
    between = (depth[:, mixed] > 1.55) & (depth[:, mixed] < 2.95)
    assert mixed.sum() > 250
    assert between.mean() > 0.8
    assert not truth["valid"][mixed].any()
