"""A camera on a ROS 1 network, through rospy: under its namespace depth/image_raw (32FC1 z in
metres, NaN without depth), amplitude/image_raw (32FC1, the camera's own values unrounded),
their camera_info, points (an organised x, y, z cloud in the optical frame) and, latched on
/tf_static, the optical frame in the camera's body frame::

    with quorvex.Camera() as camera, quorvex.ros1.Publisher(camera) as ros:
        for frame in camera.frames():
            ros.publish(frame)

rospy publishes from a thread per subscriber, each with a queue of QUEUE_SIZE messages whose
oldest is dropped when it is full: a slow subscriber never holds the camera up.
"""
from __future__ import annotations

import os
import socket
from types import TracebackType
from typing import Any, Dict, List, Optional, Type
from urllib.parse import urlparse

import numpy as np

from . import ros_topics
from .camera import HEIGHT, WIDTH, Camera, CameraError, Frame
from .cloud import DEFAULT_INTRINSICS, Intrinsics

QUEUE_SIZE = 5
# Each camera's transform, by its optical frame: /tf_static is latched, so the one message on
# it carries every camera's of this process.
_static_transforms: Dict[str, Any] = {}
_tf_static: List[Any] = []


class MasterUnreachable(CameraError):
    """No ROS master answers at ROS_MASTER_URI."""


def check_master(timeout: float = 2.0) -> str:
    """The master's URI once a connection to it succeeds; MasterUnreachable saying why and
    what to do otherwise (rospy itself would wait for it without end)."""
    uri = os.environ.get("ROS_MASTER_URI", "http://localhost:11311")
    where = urlparse(uri)
    if where.hostname is None or where.port is None:
        raise MasterUnreachable(f"ROS_MASTER_URI={uri!r} is not http://HOST:PORT")
    try:
        socket.create_connection((where.hostname, where.port), timeout=timeout).close()
    except OSError as error:
        raise MasterUnreachable(f"no ROS master answers at {uri} ({error.strerror or error}): "
                                "start roscore, or set ROS_MASTER_URI to the robot's") from None
    return uri


class Publisher:
    """Publishes the frames handed to publish() as the topics of one camera under namespace
    (default from its serial number or node: quorvex_QRVX_0000_0001, quorvex_video0). Starts
    the process's ROS node (named quorvex) unless the program has started one."""

    def __init__(self, camera: Camera, namespace: Optional[str] = None,
                 intrinsics: Intrinsics = DEFAULT_INTRINSICS) -> None:
        import rospy
        from sensor_msgs.msg import CameraInfo, Image, PointCloud2, PointField

        self.namespace = ros_topics.check_namespace(
            ros_topics.default_namespace(camera) if namespace is None else namespace)
        if not rospy.core.is_initialized():
            check_master()
            # The program keeps its own signal handling: a stop ends it as any other.
            rospy.init_node("quorvex", anonymous=True, disable_signals=True)
        self._geometry = ros_topics.DepthGeometry(intrinsics)
        body, self.frame_id = ros_topics.frame_ids(self.namespace)
        ns = "/" + self.namespace + "/"

        def topic(name: str, kind: type) -> Any:
            return rospy.Publisher(ns + name, kind, queue_size=QUEUE_SIZE)

        self._topics = [topic("depth/image_raw", Image), topic("depth/camera_info", CameraInfo),
                        topic("amplitude/image_raw", Image),
                        topic("amplitude/camera_info", CameraInfo), topic("points", PointCloud2)]
        self._image, self._info, self._cloud = Image, CameraInfo, PointCloud2
        self._fields = [PointField(name=axis, offset=4 * n, datatype=PointField.FLOAT32, count=1)
                        for n, axis in enumerate("xyz")]
        self._announce(body)

    def _announce(self, body: str) -> None:
        import rospy
        from geometry_msgs.msg import TransformStamped
        from tf2_msgs.msg import TFMessage

        transform = TransformStamped()
        transform.header.stamp = rospy.Time.now()
        transform.header.frame_id = body
        transform.child_frame_id = self.frame_id
        (transform.transform.rotation.x, transform.transform.rotation.y,
         transform.transform.rotation.z, transform.transform.rotation.w) = \
            ros_topics.OPTICAL_ROTATION
        _static_transforms[self.frame_id] = transform
        if not _tf_static:
            _tf_static.append(rospy.Publisher("/tf_static", TFMessage, queue_size=QUEUE_SIZE,
                                              latch=True))
        _tf_static[0].publish(TFMessage(transforms=list(_static_transforms.values())))

    def publish(self, frame: Frame) -> None:
        """Publishes the frame's depth, amplitude, camera info and cloud, stamped with its
        capture time on the system clock."""
        import rospy

        amplitude = frame.amplitude
        z = self._geometry.z(frame.depth, amplitude)
        header = self._image().header
        header.stamp = rospy.Time(*ros_topics.ros_time(frame.timestamp))
        header.frame_id = self.frame_id
        depth_topic, depth_info, amplitude_topic, amplitude_info, cloud_topic = self._topics
        for topic in self._topics:
            # rospy numbers a topic's headers itself, one up from its count: seq is the group's.
            topic.impl.seq = frame.index - 1
        depth_topic.publish(self._picture(header, z.astype("<f4")))
        amplitude_topic.publish(self._picture(header, np.asarray(amplitude, "<f4")))
        info = self._camera_info(header)
        depth_info.publish(info)
        amplitude_info.publish(info)
        points = self._geometry.points(z)
        cloud_topic.publish(self._cloud(
            header=header, height=HEIGHT, width=WIDTH, fields=self._fields, is_bigendian=False,
            point_step=12, row_step=12 * WIDTH, data=points.astype("<f4").tobytes(),
            is_dense=False))

    def _picture(self, header: Any, values: np.ndarray) -> Any:
        return self._image(header=header, height=HEIGHT, width=WIDTH, encoding="32FC1",
                           is_bigendian=0, step=4 * WIDTH, data=values.tobytes())

    def _camera_info(self, header: Any) -> Any:
        intrinsics = self._geometry.intrinsics
        return self._info(header=header, height=HEIGHT, width=WIDTH,
                          distortion_model="plumb_bob", D=[0.0] * 5,
                          K=ros_topics.camera_matrix(intrinsics),
                          R=[1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0],
                          P=ros_topics.projection_matrix(intrinsics))

    def close(self) -> None:
        """Takes the camera's topics off the network."""
        for topic in self._topics:
            topic.unregister()
        self._topics = []

    def __enter__(self) -> "Publisher":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], error: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()
