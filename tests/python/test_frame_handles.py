"""Lent frames from a virtual CSI camera: copies, wrong-kind getters, foreign and stale frames."""
import gc
import time
import tracemalloc

import numpy as np
import pytest

import QuorvexDepthCamera as qdc
from csi_frames import started_camera, take_frame
from quorvex.virtual import start_csi_camera

DEPTH, RAW = qdc.TOFOutput.DEPTH, qdc.TOFOutput.RAW
# Each getter with the output it needs and the array it gives.
GETTERS = [
    (DEPTH, "getDepthData", (180, 240), np.float32),
    (DEPTH, "getAmplitudeData", (180, 240), np.float32),
    (RAW, "getRawData", (180, 960), np.int16),
]


@pytest.fixture(autouse=True)
def node():
    return start_csi_camera("raspberry-pi", "box")


@pytest.mark.parametrize("output, getter, shape, dtype", GETTERS)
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


@pytest.mark.parametrize("output, getter, shape, dtype", GETTERS)
def test_getters_fill_the_callers_array(output, getter, shape, dtype):
    camera = started_camera(output)
    frame = take_frame(camera)
    out = np.zeros(shape, dtype)
    assert getattr(frame, getter)(out) is out
    np.testing.assert_array_equal(out, getattr(frame, getter)())
    assert getattr(frame, getter)(out=out) is out
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0


WRONG_OUT = {
    "a list": (lambda: [[0.0] * 240] * 180, TypeError, "numpy.ndarray"),
    "float64": (lambda: np.zeros((180, 240)), TypeError, "dtype float32, not float64"),
    "big-endian": (lambda: np.zeros((180, 240), ">f4"), TypeError, "dtype float32"),
    "flat": (lambda: np.zeros(43200, np.float32), ValueError, r"shape \(180, 240\)"),
    "transposed": (lambda: np.zeros((240, 180), np.float32).T, ValueError, "C-contiguous"),
    "read-only": (lambda: _read_only(), ValueError, "writable"),
}


def _read_only():
    array = np.zeros((180, 240), np.float32)
    array.flags.writeable = False
    return array


@pytest.mark.parametrize("kind", sorted(WRONG_OUT))
def test_getters_refuse_an_array_they_cannot_fill(kind):
    make, error, message = WRONG_OUT[kind]
    camera = started_camera(DEPTH)
    frame = take_frame(camera)
    with pytest.raises(error, match=message):
        frame.getDepthData(make())
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0


def test_a_loop_filling_its_own_arrays_allocates_no_arrays():
    camera = started_camera(DEPTH)
    depth = np.empty((180, 240), np.float32)
    amplitude = np.empty((180, 240), np.float32)

    def loop(frames):
        for _ in range(frames):
            frame = take_frame(camera)
            frame.getDepthData(depth)
            frame.getAmplitudeData(amplitude)
            camera.releaseFrame(frame)

    loop(3)
    tracemalloc.start()
    loop(30)
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    camera.stop()
    assert peak < 16384, f"{peak} bytes at the peak; one image is 172800"


def test_capture_rests_while_the_caller_holds_every_frame():
    camera = started_camera(DEPTH)
    held = [take_frame(camera) for _ in range(3)]
    began = time.process_time()
    # No frame can come while every one is held: the request waits out its time-out, with the
    # capture thread waiting for a node all that time instead of reading on.
    assert camera.requestFrame(1000) is None
    used = time.process_time() - began
    for frame in held:
        camera.releaseFrame(frame)
    camera.stop()
    assert used < 0.05, f"{used * 1000:.1f} ms of CPU in 1 s with every frame held"


def test_frames_carry_their_group_number_and_capture_time():
    camera = started_camera(DEPTH)
    seen = []
    for _ in range(10):
        frame = take_frame(camera)
        seen.append((frame.getIndex(), frame.getTimestamp()))
        assert camera.releaseFrame(frame) == 0
    camera.stop()
    for (index, stamp), (next_index, next_stamp) in zip(seen, seen[1:]):
        assert next_index > index
        # The virtual camera sends a group every 1/30 s: a gap in the numbers is a gap in time.
        assert next_stamp - stamp == pytest.approx((next_index - index) / 30, abs=0.003)
