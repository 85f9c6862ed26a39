"""quorvex ros2 as a user runs it: a stop signal ends it at once, mistakes in one line."""
import os
import signal
import time

import pytest

import wire_listener
from ros_network import joined_namespaces
from ros_programs import ros2_command, under_virtual_camera


@pytest.fixture(scope="module")
def sides():
    """(publisher side, listener side), for the whole module."""
    with joined_namespaces() as both:
        yield both


@pytest.fixture
def side(sides):
    return sides[0]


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


REPLUGGED = os.path.join(os.path.dirname(__file__), "replugged_camera.py")
LISTEN_S = 8


@pytest.mark.parametrize("reconnect", [True, False], ids=["reconnect", "without"])
def test_an_unplugged_camera_comes_back_with_reconnect(sides, tmp_path, reconnect):
    """The camera goes away 3 s after it starts, for 1 s: with --reconnect its topics go on
    once it is back (about 6 s of the listener's 8), without it the command ends saying so."""
    publisher_side, listener_side = sides
    command = under_virtual_camera(publisher_side, [], [REPLUGGED] +
                                   (["--reconnect"] if reconnect else []))
    try:
        assert command.stdout.readline().startswith("publishing /cam/depth/image_raw")
        listener = wire_listener.start(listener_side, str(tmp_path), ["cam"], LISTEN_S)
        received = wire_listener.finish(listener, str(tmp_path), timeout=LISTEN_S + 60)
    finally:
        if command.poll() is None:
            command.send_signal(signal.SIGINT)
        _, said = command.communicate(timeout=10)
    depth = received.space("cam")["topics"]["depth/image_raw"]["count"]
    if reconnect:
        assert depth >= 29 * (LISTEN_S - 3), said
        assert "disconnected" in said and "reconnected after" in said, said
    else:
        assert command.returncode == 1, said
        assert depth < 30 * 4, "nothing after the 3 s before the camera went away"
        assert said.splitlines()[-1].startswith("quorvex ros2: ") and "went away" in said, said
