"""quorvex ros2 as a user runs it: a stop signal ends it at once, mistakes in one line."""
import os
import signal
import time

import pytest

from ros_network import joined_namespaces
from ros_programs import ros2_command


@pytest.fixture(scope="module")
def side():
    with joined_namespaces() as (publisher_side, _):
        yield publisher_side


@pytest.mark.parametrize("stop, status", [(signal.SIGTERM, 143), (signal.SIGINT, 130)])
def test_a_stop_signal_ends_it_within_a_second(side, stop, status):
    command = ros2_command(side, ["--namespace", "cam"])
    try:
        assert command.stdout.readline().startswith("publishing /cam/depth/image_raw")
        time.sleep(1.0)  # groups on their way
        sent = time.monotonic()
        command.send_signal(stop)
        _, errors = command.communicate(timeout=10)
        took = time.monotonic() - sent
    finally:
        command.kill()
        command.wait(timeout=10)
    assert command.returncode == status
    assert took < 1.0
    [line] = errors.splitlines()
    assert line.startswith("quorvex ros2: interrupted: ")
    assert int(line.split(": ")[2].split()[0]) > 0, "groups were published before the stop"


@pytest.mark.parametrize("arguments, says", [
    (["--namespace", "9front"], "is not a ROS name"),
    (["--namespace", "robot//front"], "is not a ROS name"),
    (["--namespace", "robot/front/"], "is not a ROS name"),
    (["--qos", "fastest"], "invalid choice"),
    (["--frequency", "1e6"], "--frequency"),
    (["--filter", "blur"], "--filter"),
    (["--serial", "QRVX-0000-0001", "--connect", "csi"], "--serial"),
])
def test_a_command_line_that_cannot_work_exits_2_in_one_line(side, arguments, says):
    command = ros2_command(side, arguments)
    _, errors = command.communicate(timeout=30)
    assert command.returncode == 2
    [line] = errors.splitlines()
    assert line.startswith("quorvex ros2: ") and says in line


def test_a_missing_camera_exits_1_in_one_line(side):
    command = ros2_command(side, ["--index", "3"])
    _, errors = command.communicate(timeout=30)
    assert command.returncode == 1
    [line] = errors.splitlines()
    assert line.startswith("quorvex ros2: ") and "/dev/video3" in line


def test_without_the_publisher_it_says_so_in_one_line(side, tmp_path):
    # A build without Cyclone DDS has a module without the publisher class.
    (tmp_path / "sitecustomize.py").write_text(
        "import QuorvexDepthCamera\ndel QuorvexDepthCamera._Ros2Publisher\n")
    command = ros2_command(side, ["--namespace", "cam"],
                           python_path=[str(tmp_path), os.environ["PYTHONPATH"]])
    _, errors = command.communicate(timeout=30)
    assert command.returncode == 1
    [line] = errors.splitlines()
    assert line == ("quorvex ros2: this build has no ROS 2 publisher: build it with Cyclone "
                    "DDS (Debian: cyclonedds-dev cyclonedds-tools)")
