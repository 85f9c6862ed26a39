"""Two cameras published by one process, each under the namespace its serial number names."""
import os
import signal

import numpy as np
import pytest

import wire_listener
from ros_network import joined_namespaces
from ros_programs import under_virtual_camera

PROGRAM = os.path.join(os.path.dirname(__file__), "two_cameras.py")
NAMESPACES = ["quorvex_QRVX_0000_0001", "quorvex_QRVX_0000_0002"]
LISTEN_S = 6


@pytest.fixture(scope="module")
def received(tmp_path_factory):
    """What a listener that joined after both publishers began received."""
    directory = str(tmp_path_factory.mktemp("cameras"))
    with joined_namespaces() as (publisher_side, listener_side):
        program = under_virtual_camera(publisher_side, ["--usb", "--boards", "2"], [PROGRAM])
        try:
            assert program.stdout.readline().split() == NAMESPACES
            listener = wire_listener.start(listener_side, directory, NAMESPACES, LISTEN_S)
            got = wire_listener.finish(listener, directory, timeout=LISTEN_S + 60)
        finally:
            program.send_signal(signal.SIGINT)
            program.communicate(timeout=10)
    return got


@pytest.mark.parametrize("namespace", NAMESPACES)
def test_each_camera_has_its_topics_at_its_rate(received, namespace):
    for topic, count in received.space(namespace)["topics"].items():
        assert count["malformed"] == 0, topic
        assert received.rate(namespace, topic) >= 25.0, topic
    assert received.space(namespace)["depth_image"]["frame_id"] == \
        f"{namespace}_depth_optical_frame"


def test_each_camera_publishes_its_own_frames(received):
    first, second = (received.kept(namespace)["depth"] for namespace in NAMESPACES)
    assert not np.array_equal(first, second, equal_nan=True), "the boards see different scenes"


def test_a_late_subscriber_gets_both_static_transforms(received):
    transforms = {(t["frame_id"], t["child_frame_id"]) for t in received.summary["tf_static"]}
    assert transforms == {(f"{ns}_link", f"{ns}_depth_optical_frame") for ns in NAMESPACES}
