"""The CSI camera end to end: the Python module, the real V4L2 sensor and a virtual capture node
looking at a known scene, as Jetson Nano, Jetson Xavier NX and Raspberry Pi."""
import numpy as np
import pytest

import QuorvexDepthCamera as qdc
import QuorvexEmulator as emulator
from csi_frames import started_camera, take_frame
from quorvex.virtual import BOARDS, start_csi_camera
from scene_frames import assert_depth_frames_match

CSI = qdc.TOFConnect.CSI
DEPTH, RAW = qdc.TOFOutput.DEPTH, qdc.TOFOutput.RAW
FREQUENCY = 37.5e6
BOARD_MESSAGES = {
    "jetson-nano": "Identify model is Jetson Nano",
    "jetson-xavier-nx": "Identify model is Jetson Xavier NX",
    "raspberry-pi": "Identify model is Raspberry_Pi or other",
}


@pytest.fixture
def node():
    """A virtual CSI camera at /dev/video0 on a Raspberry Pi, looking at the box scene."""
    return start_csi_camera("raspberry-pi", "box")


def expected_raw(board, scene):
    """The raw layout the camera must give: converted samples, row r holding phases 0..3 of
    sensor row r side by side."""
    bit_shift = BOARDS[board][2]
    words = emulator.encode_phases(*scene, FREQUENCY, bit_shift)
    shifted = (words >> bit_shift).astype(np.uint16)
    converted = (shifted << 5).astype(np.int16) >> 1
    return converted.transpose(1, 0, 2).reshape(180, 960)


@pytest.mark.parametrize("board", sorted(BOARDS))
def test_depth_and_amplitude_match_the_scene(board, messages):
    depth_truth, amplitude_truth = emulator.box_scene()
    node = start_csi_camera(board, (depth_truth, amplitude_truth))
    camera = started_camera()
    assert messages.take("camera").startswith("DEBUG " + BOARD_MESSAGES[board])
    assert_depth_frames_match(camera, depth_truth, amplitude_truth)
    assert camera.stop() == 0
    assert node.open_nodes == 0


@pytest.mark.parametrize("board", sorted(BOARDS))
def test_raw_output_holds_the_phases_side_by_side(board):
    scene = emulator.ramp_scene(0.3, 3.8)
    node = start_csi_camera(board, scene)
    camera = started_camera(RAW)
    frame = take_frame(camera)
    raw = frame.getRawData()
    assert raw.dtype == np.int16
    np.testing.assert_array_equal(raw, expected_raw(board, scene))
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0
    assert node.open_nodes == 0


def test_request_frame_times_out_while_the_node_is_silent(node):
    camera = started_camera()
    assert camera.releaseFrame(take_frame(camera)) == 0
    node.set_silent(True)
    # Frames already captured are handed out first; then nothing comes.
    for _ in range(5):
        frame = camera.requestFrame(300)
        if frame is None:
            break
        camera.releaseFrame(frame)
    assert frame is None
    assert camera.requestFrame(100) is None
    node.set_silent(False)
    assert camera.releaseFrame(take_frame(camera)) == 0
    assert camera.stop() == 0


def test_stop_then_init_and_start_again(node):
    camera = started_camera()
    assert camera.releaseFrame(take_frame(camera)) == 0
    assert camera.stop() == 0
    assert node.open_nodes == 0
    assert camera.init(CSI, RAW, 0) == 0
    assert camera.start() == 0
    frame = take_frame(camera)
    assert frame.getRawData().shape == (180, 960)
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0


def test_released_and_outdated_frames_are_refused(node):
    camera = started_camera()
    frame = take_frame(camera)
    assert camera.releaseFrame(frame) == 0
    assert camera.releaseFrame(frame) == -1
    with pytest.raises(RuntimeError):
        frame.getDepthData()

    held = take_frame(camera)
    kept = held.getDepthData()
    assert camera.stop() == 0
    assert camera.init(CSI, DEPTH, 0) == 0  # a new pool: the held frame is gone
    with pytest.raises(RuntimeError):
        held.getDepthData()
    assert camera.releaseFrame(held) == -1
    assert kept.shape == (180, 240)  # arrays copied out earlier stay usable
    assert camera.start() == 0
    assert camera.releaseFrame(take_frame(camera)) == 0
    assert camera.stop() == 0


def test_init_fails_without_the_node(node):
    camera = qdc.QuorvexCamera()
    assert camera.init(CSI, DEPTH, 5) == -1


@pytest.mark.parametrize("fault", ["few buffers", "short buffers", "no stream"])
def test_start_reports_a_refused_stream_and_stop_closes_the_node(node, fault):
    if fault == "few buffers":
        node.grant_buffers(6)
    elif fault == "short buffers":
        node.set_buffer_length(86399)  # one byte short of a frame
    else:
        node.fail_request("VIDIOC_STREAMON", 5)
    camera = qdc.QuorvexCamera()
    assert camera.init(CSI, DEPTH, 0) == 0
    assert camera.start() == -1
    assert camera.stop() == 0
    assert node.open_nodes == 0


def test_interrupted_requests_do_not_reach_the_caller(node):
    node.fail_request("any", 4, 40)  # EINTR
    camera = started_camera()
    node.fail_request("VIDIOC_DQBUF", 4, 20)
    node.fail_request("VIDIOC_QBUF", 4, 20)
    depth_truth, amplitude_truth = emulator.box_scene()
    frame = take_frame(camera)
    lit = amplitude_truth >= 500
    assert np.abs(frame.getDepthData() - depth_truth)[lit].max() < 0.005
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0
    names = [name for name, _, _ in node.requests()]
    assert names.count("VIDIOC_S_INPUT") > 1
