"""A camera's depth on ROS 2, over plain DDS (Cyclone DDS) with ROS 2's names::

    with quorvex.Camera() as camera, quorvex.ros2.publish(camera) as publisher:
        ...  # every frame is on /quorvex_<serial>/depth/image_raw, .../points, /tf_static

The camera's capture thread hands each finished frame to a publisher thread of the module's
own: no Python runs per frame, and a slow subscriber costs frames of the publisher's
(``dropped``), never the camera's. Topics, QoS and network set-up: docs/ros.md."""
from __future__ import annotations

import os
from typing import Any, Optional

import QuorvexDepthCamera as native

from .camera import Camera
from .cloud import DEFAULT_INTRINSICS, Intrinsics
from .ros_topics import check_namespace, default_namespace

QOS_PROFILES = ("default", "sensor")  # reliable, or best effort as ROS 2's sensor-data profile
HISTORY_DEPTH = 5
def available() -> bool:
    """Whether this build of the module has the ROS 2 publisher (it needs Cyclone DDS)."""
    return hasattr(native, "_Ros2Publisher")


def domain_id() -> int:
    """ROS_DOMAIN_ID (0 when unset or empty); ValueError for one that is not 0 to 232."""
    text = os.environ.get("ROS_DOMAIN_ID", "").strip()
    if not text:
        return 0
    if not text.isdigit() or int(text) > 232:
        raise ValueError(f"ROS_DOMAIN_ID={text!r}: a whole number from 0 to 232")
    return int(text)


class Publisher:
    """A camera's ROS 2 topics, published until closed (or the end of a with block)."""

    def __init__(self, camera: Camera, namespace: str, qos: str, intrinsics: Intrinsics):
        self.camera = camera
        self.namespace = namespace
        self.qos = qos
        self._native = native._Ros2Publisher(
            camera._native, namespace, intrinsics.fx, intrinsics.fy, intrinsics.cx,
            intrinsics.cy, domain_id(), qos == "default", HISTORY_DEPTH)

    @property
    def published(self) -> int:
        """Groups whose every topic was written."""
        return int(self._native.published)

    @property
    def dropped(self) -> int:
        """Frames the publisher could not take in time; the camera lost none of them."""
        return int(self._native.dropped)

    @property
    def camera_gone(self) -> bool:
        """True when the camera went away (unplugged): nothing is published until it is back."""
        return bool(self.camera._native.isDisconnected())

    def close(self) -> None:
        """Detaches from the camera and ends the publisher's thread and DDS participant."""
        self._native.close()

    def __enter__(self) -> "Publisher":
        return self

    def __exit__(self, *exception: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<quorvex.ros2.Publisher /{self.namespace} qos={self.qos}>"


def publish(camera: Camera, namespace: Optional[str] = None, qos: str = "default",
            intrinsics: Intrinsics = DEFAULT_INTRINSICS) -> Publisher:
    """Publishes every depth frame the camera captures from now on: depth (z, REP 118) and
    amplitude images with their camera info, the organised point cloud and the optical
    frame's static transform, under namespace (default_namespace(camera) when None). qos is
    "default" (reliable, keep last 5) or "sensor" (best effort). Raises RuntimeError when this
    build has no publisher or DDS refuses, ValueError for a bad namespace, qos or
    ROS_DOMAIN_ID."""
    if camera.output != "depth":
        raise ValueError(f"{camera!r} gives raw phases: ROS 2 topics need output='depth'")
    if qos not in QOS_PROFILES:
        raise ValueError(f"qos {qos!r}: one of {', '.join(QOS_PROFILES)}")
    chosen = check_namespace(default_namespace(camera) if namespace is None else namespace)
    if not available():
        raise RuntimeError("this build has no ROS 2 publisher: it was built without Cyclone DDS "
                           "(Debian: cyclonedds-dev cyclonedds-tools)")
    return Publisher(camera, chosen, qos, intrinsics)
