"""The quorvex package over the virtual CSI camera: the camera as a context manager and an
iterator, frames with numbers and times, exceptions with reasons, devices, point clouds and
colour maps."""
import logging
import os
import subprocess
import sys
import tomllib
import types

import numpy as np
import pytest

import QuorvexEmulator as emulator
import quorvex
from planes_recording import planes_recording
from quorvex import cli, recording
from quorvex.virtual import start_csi_camera

LIT = 500
PYPROJECT = os.path.join(os.path.dirname(__file__), "..", "..", "pyproject.toml")


@pytest.fixture
def node():
    return start_csi_camera("raspberry-pi", "box")


def test_frames_come_in_order_with_depth_of_the_scene(node):
    depth_truth, amplitude_truth = emulator.box_scene()
    with quorvex.Camera() as camera:
        frames = [(f.index, f.timestamp, f.depth.copy()) for f in camera.frames(count=8)]
    indices = [index for index, _, _ in frames]
    assert indices == list(range(indices[0], indices[0] + 8)), "one frame per group, none lost"
    times = np.diff([stamp for _, stamp, _ in frames])
    assert np.allclose(times, 1 / 30, atol=0.003)
    lit = amplitude_truth >= LIT
    for _, _, depth in frames:
        assert np.abs(depth - depth_truth)[lit].max() < 0.005
    assert node.open_nodes == 0


def test_frames_reuse_their_arrays_and_frame_gives_fresh_ones(node):
    with quorvex.Camera() as camera:
        arrays = [id(f.depth) for f in camera.frames(count=3)]
        first, second = camera.frame(), camera.frame()
        assert first.depth is not second.depth
        assert "quorvex.Frame index=" in repr(first) and "lent" in repr(first)
        first.release()
        second.release()
        assert "released" in repr(first)
    assert len(set(arrays)) == 1


def test_with_releases_the_camera_on_an_exception(node):
    with pytest.raises(KeyError):
        with quorvex.Camera(output="raw") as camera:
            frames = camera.frames()
            assert next(frames).raw.shape == (180, 960)
            raise KeyError("the program's own error")
    assert node.open_nodes == 0
    assert "closed" in repr(camera)


def test_errors_carry_the_cameras_reason(node, caplog):
    with caplog.at_level(logging.DEBUG, logger="quorvex"):
        with pytest.raises(quorvex.CameraError, match="cannot open /dev/video4: No such file"):
            quorvex.Camera(index=4).open()
    # The exception tells it; the camera's own line is a debug record only.
    assert [record.levelname for record in caplog.records
            if "cannot open /dev/video4" in record.getMessage()] == ["DEBUG"]
    node.set_buffer_length(1000)
    with pytest.raises(quorvex.CameraError, match="buffers of 1000 bytes"):
        with quorvex.Camera():
            pass
    assert node.open_nodes == 0


@pytest.mark.parametrize("arguments, refusal", [
    ({"connect": "firewire"}, "connect must be one of"),
    ({"output": "colour"}, "output must be one of"),
    ({"config": "board.cfg"}, "use connect='usb'"),
    ({"frequency": 20e6}, r"37.5e6 \(4 m\) or 75e6 \(2 m\), not 2e\+07"),
    ({"connect": "usb", "frequency": 20e6}, r"37.5e6 \(4 m\) or 75e6 \(2 m\), not 2e\+07"),
])
def test_arguments_it_would_ignore_are_refused(arguments, refusal):
    with pytest.raises(ValueError, match=refusal):
        quorvex.Camera(**arguments)


def test_a_second_camera_on_a_streaming_node_is_busy(node):
    with quorvex.Camera() as first:
        first.frame().release()
        with pytest.raises(quorvex.CameraError, match="busy: another program or camera object "
                                                      "is streaming from /dev/video0"):
            quorvex.Camera().open()
        assert node.open_nodes == 1, "the refused camera let go of the node"
        frames = [frame.index for frame in first.frames(count=3)]
        assert frames == list(range(frames[0], frames[0] + 3))
    with quorvex.Camera() as second:
        second.frame().release()


def test_a_silent_camera_times_out(node):
    with quorvex.Camera() as camera:
        camera.frame().release()
        node.set_silent(True)
        with pytest.raises(quorvex.Timeout):
            for _ in camera.frames(timeout_ms=300):
                pass


def test_an_unplugged_camera_is_disconnected_not_timed_out(node):
    with quorvex.Camera() as camera:
        camera.frame().release()
        node.unplug()
        with pytest.raises(quorvex.Disconnected, match="unplugged"):
            for _ in camera.frames(timeout_ms=300):
                pass
    assert all(d.index != 0 for d in quorvex.list_devices() if d.connect == "csi")


def test_devices_are_listed_with_their_state(node):
    broken = start_csi_camera("raspberry-pi", "box", index=3)
    broken.grant_buffers(4)
    devices = {d.index: d for d in quorvex.list_devices() if d.connect == "csi"}
    assert devices[0].status == "ready"
    assert "granted 4 capture buffers" in devices[3].status
    assert str(devices[0]) == "csi 0: /dev/video0 - ready"


def test_point_cloud_of_a_flat_wall_is_flat():
    wall = start_csi_camera("raspberry-pi", "wall")  # 2 m in front of the camera
    with quorvex.Camera() as camera:
        depth = camera.frame().depth
    points = quorvex.point_cloud(depth)
    assert points.shape == (180 * 240, 3) and points.dtype == np.float32
    assert np.abs(points[:, 2] - 2.0).max() < 0.001
    corner = points[0]
    assert corner[0] < -1.3 and corner[1] < -0.9, "x to the right, y down"
    assert wall.open_nodes == 0


def test_ply_holds_the_points(tmp_path):
    points = np.array([[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]], np.float32)
    path = tmp_path / "cloud.ply"
    quorvex.write_ply(str(path), points)
    data = path.read_bytes()
    header, body = data.split(b"end_header\n")
    assert b"element vertex 2" in header
    np.testing.assert_array_equal(np.frombuffer(body, "<f4").reshape(2, 3), points)


def test_colorize_maps_near_to_blue_and_far_to_red():
    depth = np.tile(np.linspace(0.5, 3.5, 240, dtype=np.float32), (180, 1))
    valid = np.ones_like(depth, bool)
    valid[:, :10] = False
    rgb = quorvex.colorize(depth, valid=valid)
    assert rgb.shape == (180, 240, 3) and rgb.dtype == np.uint8
    assert (rgb[:, :10] == 0).all()
    near, far = rgb[0, 10].astype(int), rgb[0, -1].astype(int)
    assert near[2] > near[0] and far[0] > far[2]


@pytest.mark.parametrize("missing", [np.nan, np.inf])
def test_colorize_paints_pixels_without_depth_black_and_keeps_the_others(missing):
    depth = np.tile(np.linspace(0.5, 3.5, 240, dtype=np.float32), (180, 1))
    whole = quorvex.colorize(depth)
    depth[90, 120] = missing
    rgb = quorvex.colorize(depth)
    assert (rgb[90, 120] == 0).all()
    rgb[90, 120] = whole[90, 120]
    np.testing.assert_array_equal(rgb, whole)


def test_colorize_refuses_near_beyond_far():
    with pytest.raises(ValueError, match=r"near \(3.0 m\) is beyond far \(1.0 m\)"):
        quorvex.colorize(np.ones((180, 240)), near=3.0, far=1.0)


@pytest.mark.parametrize("board", ["raspberry-pi", "jetson-xavier-nx"])
def test_a_replayed_recording_gives_the_live_depth_bit_for_bit(tmp_path, board):
    path = str(tmp_path / "ramp.npz")
    live = start_csi_camera(board, "ramp")
    with quorvex.Camera() as camera:
        live_depth = camera.frame().depth
    recorded = quorvex.record(path, 3, quorvex.Camera(output="raw"))
    del live
    assert recorded.raw.shape == (3, 180, 960)
    assert list(np.diff(quorvex.load(path).index)) == [1, 1]

    player = start_csi_camera(board, replay=path)
    with quorvex.Camera() as camera:
        for frame in camera.frames(count=4):
            np.testing.assert_array_equal(frame.depth, live_depth)
    del player


def test_camera_replays_a_recording_itself(tmp_path):
    path = str(tmp_path / "box.npz")
    live = start_csi_camera("raspberry-pi", "box")
    quorvex.record(path, 2, quorvex.Camera(output="raw"))
    del live
    with quorvex.Camera(replay=path, index=2) as camera:
        depth_truth, amplitude_truth = emulator.box_scene()
        lit = amplitude_truth >= LIT
        assert np.abs(camera.frame().depth - depth_truth)[lit].max() < 0.005


def test_a_replay_measures_at_the_recorded_range(tmp_path):
    path = str(tmp_path / "short.npz")
    live = start_csi_camera("raspberry-pi", "box")
    quorvex.record(path, 2, quorvex.Camera(output="raw", frequency=75e6,
                                           controls={"Exposure": 150}))
    del live
    recorded = quorvex.load(path)
    assert (recorded.frequency, recorded.controls) == (75e6, {"Range": 2, "Exposure": 150})
    with quorvex.Camera(replay=path, index=2) as camera:
        assert camera.frequency == 75e6
        depth_truth, amplitude_truth = emulator.box_scene()
        lit = amplitude_truth * 1.5 >= LIT
        off = np.abs(camera.frame().depth - np.fmod(depth_truth, 2.0))
        assert np.minimum(off, 2.0 - off)[lit].max() < 0.005


def test_a_recording_made_before_controls_were_kept_replays_at_the_default_range(tmp_path):
    path = str(tmp_path / "old.npz")
    planes = planes_recording([1.0], [0], [1.0])
    np.savez(path, format="quorvex-recording", version=1, raw=planes.raw,
             timestamp=planes.timestamp, index=planes.index)
    old = quorvex.load(path)
    assert (old.frequency, old.controls) == (37.5e6, {})


def test_a_replay_hands_out_each_recorded_group_once_with_its_number_and_time(tmp_path):
    path = str(tmp_path / "planes.npz")
    recording.save(path, planes_recording([1.0, 1.5, 2.0], [7, 8, 11], [50.0, 50.033, 50.1]))
    with quorvex.Camera(replay=path, index=2) as camera:
        frames = [(f.index, f.timestamp, float(f.depth.mean())) for f in camera.frames(count=5)]
        with pytest.raises(quorvex.EndOfRecording, match="ended after 3 groups"):
            camera.frame()
    assert [(index, stamp) for index, stamp, _ in frames] == [(7, 50.0), (8, 50.033), (11, 50.1)]
    np.testing.assert_allclose([depth for *_, depth in frames], [1.0, 1.5, 2.0], atol=0.005)


class _CameraThatStops:
    """A raw camera whose capture ends with `ending` after two groups."""

    output = "raw"
    frequency = 37.5e6
    controls: dict = {}

    def __init__(self, ending):
        self.ending = ending

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        return False

    def frames(self, timeout_ms, count):
        for index in range(2):
            yield types.SimpleNamespace(raw=np.full((180, 960), index, np.int16),
                                        timestamp=0.5 * index, index=index)
        raise self.ending


@pytest.mark.parametrize("ending", [KeyboardInterrupt(), quorvex.Timeout("no frame")])
def test_a_recording_cut_short_keeps_the_groups_taken(tmp_path, ending):
    path = str(tmp_path / "cut.npz")
    with pytest.raises(type(ending)):
        quorvex.record(path, 10, camera=_CameraThatStops(ending))
    kept = quorvex.load(path)
    assert list(kept.index) == [0, 1] and list(kept.timestamp) == [0.0, 0.5]
    assert kept.raw[1].max() == 1


def test_recording_into_a_missing_directory_is_refused_before_capturing(tmp_path):
    camera = _CameraThatStops(AssertionError("the camera was used"))
    with pytest.raises(FileNotFoundError, match="no directory"):
        quorvex.record(str(tmp_path / "missing" / "r.npz"), 10, camera=camera)


def test_loading_something_else_is_refused(tmp_path):
    path = tmp_path / "other.npz"
    np.savez(path, raw=np.zeros((1, 180, 960), np.int16))
    with pytest.raises(ValueError, match="not a quorvex recording"):
        quorvex.load(str(path))


def test_version_is_the_projects(capsys):
    with open(PYPROJECT, "rb") as project:
        version = tomllib.load(project)["project"]["version"]
    assert quorvex.__version__ == version
    with pytest.raises(SystemExit):
        cli.main(["--version"])
    assert capsys.readouterr().out == f"quorvex {version}\n"


def test_the_package_and_its_command_load_without_the_emulator():
    # As installed by cmake --install, which leaves the emulator out.
    program = ("import sys\n"
               "sys.modules['QuorvexEmulator'] = None\n"
               "import quorvex, quorvex.cli\n"
               "print(quorvex.list_devices())\n")
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
