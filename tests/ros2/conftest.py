"""The ROS 2 suites need network namespaces of their own, which only root can make."""
import os

import pytest

import wire_listener


def pytest_collection_modifyitems(items):
    reason = None
    if os.geteuid() != 0:
        reason = "network namespaces (ip netns) need root"
    elif not os.access(wire_listener.LISTENER, os.X_OK):
        reason = "QUORVEX_WIRE_LISTENER names no listener program"
    for item in items if reason else []:
        item.add_marker(pytest.mark.skip(reason=reason))
