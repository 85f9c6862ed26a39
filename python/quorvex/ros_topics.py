"""What a camera publishes on ROS, whatever the middleware: its names (REP 105 frames under a
namespace of its own), depth as z along the optical axis (REP 118, where the camera measures
the distance along each pixel's ray), the organised point cloud and the pinhole model of the
camera info."""
from __future__ import annotations

import re
import time
from typing import List, Tuple

import numpy as np
import numpy.typing as npt

from .cloud import DEFAULT_INTRINSICS, Intrinsics, ray_lengths
from .camera import HEIGHT, WIDTH

# Weaker pixels carry too little signal for a trustworthy depth: they are published as NaN.
MIN_AMPLITUDE = 100.0
# The optical frame (x right, y down, z forward) in the body frame (x forward, y left, z up) of
# REP 103, as a quaternion (x, y, z, w).
OPTICAL_ROTATION = (-0.5, 0.5, -0.5, 0.5)


def namespace_of(camera_id: str) -> str:
    """A ROS name for a camera from its serial number or node: "QRVX-0000-0001" gives
    quorvex_qrvx_0000_0001, "/dev/video0" quorvex_video0."""
    tail = camera_id.rsplit("/", 1)[-1]
    return "quorvex_" + re.sub(r"[^a-z0-9_]", "_", tail.lower())


def check_namespace(name: str) -> str:
    """name if it is a ROS name of letters, digits and underscores, starting with a letter,
    its parts separated by single slashes; ValueError saying what is wrong otherwise."""
    if not re.fullmatch(r"/?[A-Za-z][A-Za-z0-9_]*(/[A-Za-z][A-Za-z0-9_]*)*", name):
        raise ValueError(f"{name!r} is not a ROS namespace: letters, digits and underscores, "
                         "each part starting with a letter, parts joined by /")
    return name


def frame_ids(namespace: str) -> Tuple[str, str]:
    """The camera's body frame and its depth optical frame."""
    base = namespace.strip("/").replace("/", "_")
    return f"{base}_link", f"{base}_depth_optical_frame"


def ros_time(capture_time: float) -> Tuple[int, int]:
    """(seconds, nanoseconds) on the system clock of a capture time on the monotonic clock."""
    stamp = capture_time + (time.time() - time.monotonic())
    seconds = int(stamp // 1)
    return seconds, min(int(round((stamp - seconds) * 1e9)), 999_999_999)


def camera_matrix(intrinsics: Intrinsics) -> List[float]:
    """K of the camera info, row by row."""
    i = intrinsics
    return [i.fx, 0.0, i.cx, 0.0, i.fy, i.cy, 0.0, 0.0, 1.0]


def projection_matrix(intrinsics: Intrinsics) -> List[float]:
    """P of the camera info of a single camera, row by row."""
    i = intrinsics
    return [i.fx, 0.0, i.cx, 0.0, 0.0, i.fy, i.cy, 0.0, 0.0, 0.0, 1.0, 0.0]


class DepthGeometry:
    """Turns a camera's frames into the images and the cloud ROS expects; the rays of the
    pixels are worked out once."""

    def __init__(self, intrinsics: Intrinsics = DEFAULT_INTRINSICS) -> None:
        self.intrinsics = intrinsics
        rows, columns = np.indices((HEIGHT, WIDTH), dtype=np.float64)
        # The same arithmetic as point_cloud(), so that both give the same points.
        self._rays = ray_lengths((HEIGHT, WIDTH), intrinsics)
        self._x = (columns - intrinsics.cx) / intrinsics.fx
        self._y = (rows - intrinsics.cy) / intrinsics.fy

    def z(self, depth: npt.ArrayLike, amplitude: npt.ArrayLike) -> npt.NDArray[np.float64]:
        """z in metres of each pixel, NaN where it has no depth (too weak, filtered out, or not
        positive)."""
        distance = np.asarray(depth, dtype=np.float64)
        keep = (np.asarray(amplitude) >= MIN_AMPLITUDE) & (distance > 0)
        return np.where(keep, distance / self._rays, np.nan)

    def points(self, z: npt.NDArray[np.float64]) -> npt.NDArray[np.float32]:
        """The organised cloud, (180, 240, 3) float32 x, y, z; NaN where z is."""
        return np.stack([self._x * z, self._y * z, z], axis=-1).astype(np.float32)
