"""The camera on a ROS 1 network as ROS's own tools see it: roscore on a workstation, quorvex ros1
on the robot, two network namespaces joined by a veth pair; rostopic, rosbag and
depth_image_proc on the workstation's side."""
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

from quorvex.cloud import DEFAULT_INTRINSICS, point_cloud
from quorvex.ros_topics import camera_matrix, projection_matrix
from quorvex.virtual import wall_scene
from robot_network import RobotNetwork, read_line

NS = "quorvex_video0"
TOPICS = [f"/{NS}/{name}" for name in ("depth/image_raw", "depth/camera_info",
                                        "amplitude/image_raw", "amplitude/camera_info",
                                        "points")]
WALL_M = 2.0
RATE = 30
SECONDS = 10


# Network namespaces are made by root only.
pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="network namespaces need root")


@pytest.fixture
def network(tmp_path):
    with RobotNetwork(tmp_path) as hosts:
        hosts.start_master()
        yield hosts


def start_camera(network, *options):
    """quorvex ros1 on the robot, its camera the virtual one looking at a wall, once it
    publishes."""
    camera = network.robot.start(
        [sys.executable, "-m", "quorvex", "virtual", "--scene", "wall", "--fps", str(RATE),
         "-m", "quorvex", "ros1", *options], stdout=subprocess.PIPE)
    line = read_line(camera.stdout, timeout=60)
    assert line.startswith("publishing <quorvex.Camera /dev/video0"), line
    return camera


def hz(network, topics, seconds):
    """rostopic hz's rate of each topic over that many seconds, as the workstation sees it."""
    run = network.workstation.start(["rostopic", "hz", "-w", "1000"] + topics,
                                    stdout=subprocess.PIPE)
    time.sleep(seconds)
    run.send_signal(signal.SIGINT)
    out, _ = run.communicate(timeout=30)
    table = out.decode().rsplit("=" * 20, 1)[-1].split("\n")
    return {row.split()[0]: float(row.split()[1]) for row in table if row.startswith("/")}


def test_ros_tools_receive_every_topic_at_the_camera_rate_with_its_values(network, tmp_path):
    start_camera(network)
    # depth_image_proc's own cloud of our depth image and camera info, beside ours.
    network.workstation.start(["/usr/lib/nodelet/nodelet", "standalone",
                               "depth_image_proc/point_cloud_xyz",
                               f"camera_info:=/{NS}/depth/camera_info",
                               f"image_rect:=/{NS}/depth/image_raw", "points:=/theirs/points"])
    bag = tmp_path / "camera.bag"
    record = network.workstation.start(["rosbag", "record", f"--duration={SECONDS}", "-O",
                                        str(bag)] + TOPICS + ["/tf_static", "/theirs/points"])
    rates = hz(network, TOPICS, SECONDS)
    assert record.wait(timeout=60) == 0
    assert sorted(rates) == sorted(TOPICS) and min(rates.values()) >= RATE - 1, rates

    info = subprocess.run(["rosbag", "info", "--yaml", "--key=topics", str(bag)],
                          capture_output=True, text=True, timeout=60).stdout
    for topic in TOPICS + ["/tf_static", "/theirs/points"]:
        assert f"topic: {topic}\n" in info, info
    check_bag(str(bag))


def messages(bag, topic):
    import rosbag
    with rosbag.Bag(bag) as opened:
        return [message for _, message, _ in opened.read_messages(topics=[topic])]


def xyz(cloud, step):
    """The x, y, z of each point of a PointCloud2 whose fields are float32 x, y, z first."""
    raw = np.frombuffer(cloud.data, np.float32).reshape(cloud.height, cloud.width, step // 4)
    return raw[..., :3]


def check_bag(bag):
    depth, clouds = messages(bag, TOPICS[0]), messages(bag, TOPICS[4])
    assert len(depth) >= (RATE - 1) * (SECONDS - 1)
    # Depth is z along the optical axis: a wall facing the camera is at one z everywhere.
    first = depth[0]
    assert (first.encoding, first.height, first.width, first.step) == ("32FC1", 180, 240, 960)
    assert first.header.frame_id == f"{NS}_depth_optical_frame"
    z = np.frombuffer(first.data, np.float32).reshape(180, 240)
    np.testing.assert_allclose(z, WALL_M, atol=0.002)
    # Stamped with the capture time on the system clock, numbered by the camera's groups.
    assert abs(first.header.stamp.to_sec() - time.time()) < 60
    sequence = [message.header.seq for message in depth]
    assert all(b - a == 1 for a, b in zip(sequence, sequence[1:])), "no group lost or reordered"

    for info in messages(bag, TOPICS[1]) + messages(bag, TOPICS[3]):
        assert (info.height, info.width, info.distortion_model) == (180, 240, "plumb_bob")
        np.testing.assert_allclose(info.K, camera_matrix(DEFAULT_INTRINSICS))
        np.testing.assert_allclose(info.P, projection_matrix(DEFAULT_INTRINSICS))

    # Our organised cloud is the package's point cloud of the wall, pixel by pixel.
    ours = clouds[0]
    assert (ours.height, ours.width, ours.point_step, ours.is_dense) == (180, 240, 12, False)
    assert [(f.name, f.offset, f.datatype) for f in ours.fields] == [
        ("x", 0, 7), ("y", 4, 7), ("z", 8, 7)]
    expected = point_cloud(wall_scene(WALL_M)[0]).reshape(180, 240, 3)
    np.testing.assert_allclose(xyz(ours, ours.point_step), expected, atol=0.002)

    # depth_image_proc, fed our depth image and camera info, finds the same points, on a wall
    # that is flat.
    by_stamp = {cloud.header.stamp: cloud for cloud in clouds}
    theirs = [cloud for cloud in messages(bag, "/theirs/points") if cloud.header.stamp in by_stamp]
    assert len(theirs) >= RATE
    for cloud in theirs[::RATE]:
        mine = by_stamp[cloud.header.stamp]
        np.testing.assert_allclose(xyz(cloud, cloud.point_step), xyz(mine, 12), atol=0.001)
        assert np.ptp(xyz(cloud, cloud.point_step)[..., 2]) < 0.002

    transforms = [t for message in messages(bag, "/tf_static") for t in message.transforms]
    assert [(t.header.frame_id, t.child_frame_id) for t in transforms] == [
        (f"{NS}_link", f"{NS}_depth_optical_frame")]
    rotation = transforms[0].transform.rotation
    assert (rotation.x, rotation.y, rotation.z, rotation.w) == (-0.5, 0.5, -0.5, 0.5)


# A program that publishes two cameras of its own, each from a thread of its own.
TWO_CAMERAS = """
import threading
import quorvex, quorvex.ros1
cameras = [quorvex.Camera(connect="csi").open(), quorvex.Camera(connect="usb").open()]
publishers = [quorvex.ros1.Publisher(camera) for camera in cameras]

def serve(camera, publisher):
    for frame in camera.frames():
        publisher.publish(frame)

for pair in zip(cameras, publishers):
    threading.Thread(target=serve, args=pair, daemon=True).start()
print("publishing <quorvex.Camera /dev/video0 and a USB board", flush=True)
threading.Event().wait()
"""


def test_two_cameras_of_one_program_each_publish_under_their_own_namespace(network, tmp_path):
    program = tmp_path / "two_cameras.py"
    program.write_text(TWO_CAMERAS)
    publisher = network.robot.start([sys.executable, "-m", "quorvex", "virtual", "--usb",
                                     "--also-csi", "--scene", "wall", str(program)],
                                    stdout=subprocess.PIPE)
    assert read_line(publisher.stdout, timeout=60).startswith("publishing")
    usb = "quorvex_QRVX_0000_0001"
    topics = [f"/{ns}/{name}" for ns in (NS, usb) for name in ("depth/image_raw", "points")]
    rates = hz(network, topics, SECONDS)
    assert sorted(rates) == sorted(topics) and min(rates.values()) >= RATE - 1, rates
    echoed = network.workstation.run(["rostopic", "echo", "-n", "1", "/tf_static"], timeout=30)
    for ns in (NS, usb):
        assert f'frame_id: "{ns}_link"' in echoed.stdout and \
            f'child_frame_id: "{ns}_depth_optical_frame"' in echoed.stdout, echoed.stdout


def test_a_stalled_subscriber_costs_the_others_nothing(network):
    start_camera(network)
    stalled = network.workstation.start(["rostopic", "echo", "--noarr", TOPICS[4]],
                                        stdout=subprocess.PIPE)
    time.sleep(3)  # subscribed, and taking
    stalled.send_signal(signal.SIGSTOP)
    try:
        rates = hz(network, TOPICS, SECONDS)
    finally:
        stalled.send_signal(signal.SIGCONT)
    assert min(rates.values()) >= RATE - 1, rates


def test_sigterm_ends_the_publisher_within_a_second(network):
    camera = start_camera(network)
    time.sleep(1)
    stopped = time.monotonic()
    camera.send_signal(signal.SIGTERM)
    assert camera.wait(timeout=10) == 128 + signal.SIGTERM
    assert time.monotonic() - stopped < 1.0


@pytest.mark.parametrize("options, master, status, line", [
    (["--namespace", "9lives"], True, 2,
     "quorvex ros1: namespace '9lives' is not a ROS name"),
    (["--namespace", "robot//camera"], True, 2,
     "quorvex ros1: namespace 'robot//camera' is not a ROS name"),
    (["--frames", "0"], True, 2, "quorvex ros1: argument --frames: must be at least 1, not 0"),
    ([], False, 1, "quorvex ros1: no ROS master answers at http://"),
    (["--index", "3"], True, 1, "quorvex ros1: cannot open <quorvex.Camera /dev/video3 "
                                "output=depth closed>: cannot open /dev/video3: No such file"),
], ids=["digit first", "empty part", "no frames", "no master", "no camera"])
def test_a_mistake_gets_one_line(tmp_path, options, master, status, line):
    with RobotNetwork(tmp_path) as hosts:
        if master:
            hosts.start_master()
        result = hosts.robot.run([sys.executable, "-m", "quorvex", "virtual", "-m", "quorvex",
                                  "ros1", *options])
    assert result.returncode == status, result.stderr
    assert result.stderr.splitlines() == [result.stderr.splitlines()[0]]
    assert result.stderr.startswith(line), result.stderr
