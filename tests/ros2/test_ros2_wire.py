"""quorvex ros2 as a ROS 2 user on another machine sees it: every topic through Fast DDS, at
the camera's rate, each message equal to what the package computes of the same frame."""
import os
import subprocess
import time

import numpy as np
import pytest

from quorvex.cloud import DEFAULT_INTRINSICS, point_cloud, ray_lengths
from quorvex.virtual import scene_truth

import wire_listener
from ros_network import joined_namespaces
from ros_programs import PYTHON, ros2_command

NAMESPACE = "robot/depth_front"
FRAME_PREFIX = "robot_depth_front"
LISTEN_S = 10
SENSOR_LISTEN_S = 4
MIN_AMPLITUDE = 100.0


def captured_frame(directory):
    """A frame of the same virtual scene taken by quorvex capture: with the noise off every
    group of the virtual camera is the same."""
    path = os.path.join(directory, "frame.npz")
    subprocess.run([PYTHON, "-m", "quorvex", "virtual", "-m", "quorvex", "capture", "--out",
                    path], check=True, capture_output=True, timeout=60)
    with np.load(path) as frame:
        return frame["depth"][0], frame["amplitude"][0]


@pytest.fixture(scope="module")
def received(tmp_path_factory):
    """What the listener received in LISTEN_S seconds of quorvex ros2, and the frame."""
    directory = str(tmp_path_factory.mktemp("wire"))
    with joined_namespaces() as (publisher_side, listener_side):
        listener = wire_listener.start(listener_side, directory, [NAMESPACE], LISTEN_S)
        publisher = ros2_command(publisher_side, ["--namespace", "/" + NAMESPACE])
        try:
            got = wire_listener.finish(listener, directory, timeout=LISTEN_S + 60)
        finally:
            publisher.terminate()
            publisher.communicate(timeout=10)
    return got, captured_frame(directory), time.time()


@pytest.mark.parametrize("topic", ["depth/image_raw", "depth/camera_info",
                                   "amplitude/image_raw", "amplitude/camera_info", "points"])
def test_every_topic_comes_at_the_cameras_rate_and_well_formed(received, topic):
    got, _, _ = received
    count = got.space(NAMESPACE)["topics"][topic]
    assert count["malformed"] == 0
    assert count["last"] - count["first"] >= LISTEN_S - 1
    assert got.rate(NAMESPACE, topic) >= 29.0


def expected_z(depth, amplitude):
    valid = (amplitude >= MIN_AMPLITUDE) & (depth > 0)
    z = depth / ray_lengths(depth.shape, DEFAULT_INTRINSICS)
    return np.where(valid, z, np.nan).astype(np.float32), valid


def test_depth_is_z_of_the_cameras_frame(received):
    got, (depth, amplitude), _ = received
    kept = got.kept(NAMESPACE)
    z, valid = expected_z(depth, amplitude)
    assert valid.mean() > 0.5, "the scene is mostly measured"
    np.testing.assert_array_equal(kept["depth"], z)
    np.testing.assert_array_equal(kept["amplitude"], amplitude)
    # And z, not the radial distance: against the scene's truth, off-axis pixels included.
    truth = scene_truth("box")
    both = valid & truth["valid"]
    truth_z = truth["depth"] / ray_lengths(depth.shape, DEFAULT_INTRINSICS)
    assert np.abs(kept["depth"][both] - truth_z[both]).max() < 0.01


def test_cloud_is_the_packages_point_cloud_of_the_same_frame(received):
    got, (depth, amplitude), _ = received
    cloud = got.kept(NAMESPACE)["cloud"].reshape(-1, 3)
    has_depth = ~np.isnan(cloud).any(axis=1)
    np.testing.assert_array_equal(np.isnan(cloud).all(axis=1), ~has_depth)
    np.testing.assert_array_equal(
        cloud[has_depth], point_cloud(depth, valid=amplitude >= MIN_AMPLITUDE))
    np.testing.assert_array_equal(cloud[:, 2].reshape(depth.shape), got.kept(NAMESPACE)["depth"])
    layout = got.space(NAMESPACE)["cloud"]
    assert layout["fields"] == [["x", 0, 7, 1], ["y", 4, 7, 1], ["z", 8, 7, 1]]
    assert (layout["height"], layout["width"], layout["point_step"], layout["row_step"]) == \
        (180, 240, 12, 2880)
    assert (layout["is_dense"], layout["is_bigendian"]) == (0, 0)


def test_images_and_camera_info_describe_the_intrinsics(received):
    got, _, _ = received
    space = got.space(NAMESPACE)
    image, info = space["depth_image"], space["camera_info"]
    assert (image["height"], image["width"], image["encoding"], image["step"],
            image["is_bigendian"]) == (180, 240, "32FC1", 960, 0)
    fx, fy, cx, cy = (DEFAULT_INTRINSICS.fx, DEFAULT_INTRINSICS.fy, DEFAULT_INTRINSICS.cx,
                      DEFAULT_INTRINSICS.cy)
    assert info["k"] == [fx, 0, cx, 0, fy, cy, 0, 0, 1]
    assert info["r"] == [1, 0, 0, 0, 1, 0, 0, 0, 1]
    assert info["p"] == [fx, 0, cx, 0, 0, fy, cy, 0, 0, 0, 1, 0]
    assert (info["distortion_model"], info["d"]) == ("plumb_bob", [0, 0, 0, 0, 0])
    assert (info["height"], info["width"]) == (180, 240)


def test_messages_name_the_optical_frame_and_carry_the_system_clocks_time(received):
    got, _, ended = received
    space = got.space(NAMESPACE)
    for message in ("depth_image", "camera_info", "cloud"):
        assert space[message]["frame_id"] == f"{FRAME_PREFIX}_depth_optical_frame"
    seconds, nanoseconds = space["depth_image"]["stamp"]
    assert space["camera_info"]["stamp"] == space["depth_image"]["stamp"]
    assert 0 < ended - (seconds + nanoseconds * 1e-9) < LISTEN_S + 60


@pytest.fixture(scope="module")
def best_effort(tmp_path_factory):
    """What a best-effort listener on domain 7 received of quorvex ros2 --qos sensor started
    with ROS_DOMAIN_ID=7."""
    directory = str(tmp_path_factory.mktemp("sensor"))
    with joined_namespaces() as (publisher_side, listener_side):
        listener = wire_listener.start(listener_side, directory, ["cam"], SENSOR_LISTEN_S,
                                       ["--domain", "7", "--best-effort"])
        publisher = ros2_command(publisher_side, ["--namespace", "cam", "--qos", "sensor"],
                                 domain=7)
        try:
            return wire_listener.finish(listener, directory, timeout=SENSOR_LISTEN_S + 60)
        finally:
            publisher.terminate()
            publisher.communicate(timeout=10)


def test_sensor_qos_reaches_a_best_effort_reader_on_the_users_domain(best_effort):
    topics = best_effort.space("cam")["topics"]
    assert set(topics) == {"depth/image_raw", "depth/camera_info", "amplitude/image_raw",
                           "amplitude/camera_info", "points"}
    for topic, count in topics.items():
        assert count["malformed"] == 0, topic
        # Best effort may lose a datagram of a fragmented image now and then.
        assert best_effort.rate("cam", topic) >= 25.0, topic


def test_the_static_transform_turns_the_link_into_the_optical_frame(received):
    got, _, _ = received
    [transform] = got.summary["tf_static"]
    assert transform["frame_id"] == f"{FRAME_PREFIX}_link"
    assert transform["child_frame_id"] == f"{FRAME_PREFIX}_depth_optical_frame"
    assert transform["translation"] == [0, 0, 0]
    assert transform["rotation"] == [-0.5, 0.5, -0.5, 0.5]
