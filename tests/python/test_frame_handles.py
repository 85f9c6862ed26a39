"""Lent frames from a virtual CSI camera: copies, wrong-kind getters, foreign and stale frames."""
import gc

import numpy as np
import pytest

import QuorvexDepthCamera as qdc
from csi_frames import started_camera, take_frame
from quorvex_virtual import start_csi_camera

DEPTH, RAW = qdc.TOFOutput.DEPTH, qdc.TOFOutput.RAW


@pytest.fixture(autouse=True)
def node():
    return start_csi_camera("raspberry-pi", "box")


@pytest.mark.parametrize(
    "output, getter, shape, dtype",
    [
        (DEPTH, "getDepthData", (180, 240), np.float32),
        (DEPTH, "getAmplitudeData", (180, 240), np.float32),
        (RAW, "getRawData", (180, 960), np.int16),
    ],
)
def test_getters_return_fresh_contiguous_copies(output, getter, shape, dtype):
    camera = started_camera(output)
    frame = take_frame(camera)
    first = getattr(frame, getter)()
    assert first.shape == shape and first.dtype == dtype
    assert first.flags.c_contiguous and first.flags.writeable and first.flags.owndata
    before = first.copy()
    first[:] = 0
    np.testing.assert_array_equal(getattr(frame, getter)(), before)
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0


@pytest.mark.parametrize(
    "output, getters",
    [(DEPTH, ["getRawData"]), (RAW, ["getDepthData", "getAmplitudeData"])],
)
def test_getter_of_a_buffer_the_frame_lacks_raises(output, getters):
    camera = started_camera(output)
    frame = take_frame(camera)
    for getter in getters:
        with pytest.raises(ValueError, match="holds no"):
            getattr(frame, getter)()
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0


def test_frame_of_another_camera_is_refused():
    camera = started_camera(DEPTH)
    frame = take_frame(camera)
    other = qdc.QuorvexCamera()
    assert other.releaseFrame(frame) == -1
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0


def test_frame_outliving_its_camera_raises():
    camera = started_camera(DEPTH)
    frame = take_frame(camera)
    assert camera.stop() == 0
    del camera
    gc.collect()
    with pytest.raises(RuntimeError, match="camera was destroyed"):
        frame.getDepthData()


def test_released_frame_stays_stale_while_its_node_is_lent_again():
    camera = started_camera(DEPTH)
    old = take_frame(camera)
    assert camera.releaseFrame(old) == 0
    # The released node is refilled first, so it is among the next frames, under a new lease.
    fresh = [take_frame(camera) for _ in range(2)]
    with pytest.raises(RuntimeError, match="released"):
        old.getDepthData()
    assert camera.releaseFrame(old) == -1
    for frame in fresh:
        assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0
