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

import QuorvexDepthCamera as native

from .camera import HEIGHT, WIDTH, Camera
from .cloud import DEFAULT_INTRINSICS, Intrinsics, ray_lengths

# Weaker pixels carry too little signal for a trustworthy depth: they are published as NaN.
MIN_AMPLITUDE = 100.0
# A ROS namespace: tokens of letters, digits and underscores that do not begin with a digit,
# joined by single slashes.
_TOKEN = r"[A-Za-z_][A-Za-z0-9_]*"
_NAMESPACE = re.compile(rf"/?{_TOKEN}(/{_TOKEN})*")
# The optical frame (x right, y down, z forward) in the body frame (x forward, y left, z up) of
# REP 103, as a quaternion (x, y, z, w).
OPTICAL_ROTATION = (-0.5, 0.5, -0.5, 0.5)


def check_namespace(namespace: str) -> str:
    """The namespace without its leading slash; ValueError saying why it is no ROS name."""
    if not _NAMESPACE.fullmatch(namespace):
        raise ValueError(f"namespace {namespace!r} is not a ROS name: tokens of letters, digits "
                         "and underscores, none beginning with a digit, joined by single '/'")
    return namespace.lstrip("/")


def default_namespace(camera: Camera) -> str:
    """quorvex_<serial> for a USB board that gives one, quorvex_video<N> for a CSI camera,
    quorvex_usb<N> otherwise; made a ROS name (other characters become single underscores)."""
    serial = camera.serial
    if serial is None and camera.connect == "usb":
        serial = dict(native.scanUsbBoards()).get(camera.index)
    if serial is not None:
        node = serial
    elif camera.connect == "csi":
        node = f"video{camera.index}"
    else:
        node = f"usb{camera.index}"
    return re.sub(r"[^A-Za-z0-9]+", "_", f"quorvex_{node}").strip("_")


def frame_ids(namespace: str) -> Tuple[str, str]:
    """The camera's body frame and its depth optical frame: tf frame names take no slashes,
    so robot/front gives robot_front_link."""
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
