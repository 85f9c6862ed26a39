"""A reliable subscriber that stops, or one behind a slow link, never costs the camera a frame;
what the publisher cannot send in time it drops, counts and says once."""
import json
import os
import signal
import time

import pytest

import wire_listener
from ros_network import joined_namespaces, slow_link
from ros_programs import under_virtual_camera

PROGRAM = os.path.join(os.path.dirname(__file__), "publish_and_count.py")


# 2 Mbit/s: a fifth of a group a second.
SLOW_LINK_MBIT = 2


@pytest.fixture(scope="module", params=["stopped", "slow link"])
def stalled(request, tmp_path_factory):
    """What publish_and_count.py saw while the only subscriber's process was stopped, or
    while its link was slow."""
    directory = str(tmp_path_factory.mktemp("stall"))
    with joined_namespaces() as (publisher_side, listener_side):
        if request.param == "slow link":
            slow_link(publisher_side, SLOW_LINK_MBIT)
        listener = wire_listener.start(listener_side, directory, ["cam"], seconds=120)
        program = under_virtual_camera(publisher_side, [], [PROGRAM], stdin=-1)
        try:
            assert program.stdout.readline().strip() == "publishing"
            time.sleep(2.0)  # matched and receiving
            if request.param == "stopped":
                listener.send_signal(signal.SIGSTOP)
            program.stdin.write("stalled\n")
            program.stdin.flush()
            seen, _ = program.communicate(timeout=60)
        finally:
            listener.kill()
            listener.send_signal(signal.SIGCONT)
            listener.wait(timeout=10)
            program.kill()
            program.wait(timeout=10)
    return request.param, json.loads(seen)


def test_capture_keeps_its_rate(stalled):
    _, seen = stalled
    indices = seen["indices"]
    assert len(indices) >= 29 * seen["seconds"] * 0.9
    assert indices[-1] - indices[0] + 1 == len(indices), "the camera lost no group"


def test_what_the_publisher_cannot_send_it_drops_counts_and_says_once(stalled):
    condition, seen = stalled
    told = [line for line in seen["said"] if "cannot keep up" in line]
    assert seen["published"] > 0
    if condition == "stopped":
        # A keep-last writer replaces what the reader did not acknowledge: nothing waits.
        assert seen["published"] >= 29 * seen["seconds"] * 0.9
        assert (seen["dropped"], told) == (0, [])
    else:
        assert seen["dropped"] > 0
        assert len(told) == 1, seen["said"]
