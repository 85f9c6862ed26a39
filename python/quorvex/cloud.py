"""Depth images as point clouds, and a .ply writer for them."""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional

import numpy as np
import numpy.typing as npt

from .camera import HEIGHT, WIDTH


@dataclass(frozen=True)
class Intrinsics:
    """A pinhole camera: focal lengths and principal point in pixels."""

    fx: float
    fy: float
    cx: float
    cy: float

    @classmethod
    def from_fov(cls, horizontal_degrees: float, width: int = WIDTH,
                 height: int = HEIGHT) -> "Intrinsics":
        """Square pixels, principal point at the image centre, the given horizontal field of
        view."""
        f = (width / 2) / math.tan(math.radians(horizontal_degrees) / 2)
        return cls(f, f, (width - 1) / 2, (height - 1) / 2)


# The optics of the camera module: 240 x 180 pixels over a 70 degree horizontal field of view.
# Calibrate your own unit for precise work.
DEFAULT_INTRINSICS = Intrinsics.from_fov(70.0)


def ray_lengths(shape: tuple, intrinsics: Intrinsics) -> npt.NDArray[np.float64]:
    """Per pixel, the length of the ray through it that reaches z = 1."""
    rows, columns = np.indices(shape, dtype=np.float64)
    x = (columns - intrinsics.cx) / intrinsics.fx
    y = (rows - intrinsics.cy) / intrinsics.fy
    return np.sqrt(1.0 + x * x + y * y)


def point_cloud(depth: npt.ArrayLike, intrinsics: Intrinsics = DEFAULT_INTRINSICS,
                valid: Optional[npt.ArrayLike] = None) -> npt.NDArray[np.float32]:
    """An (N, 3) float32 array of x, y, z in metres (x right, y down, z forward) from a depth
    image. A ToF camera measures the radial distance along each pixel's ray, not z: each
    distance is divided by its ray's length to reach z. Pixels where ``valid`` is False (for
    example ``amplitude < 100``) or whose distance is not positive are left out."""
    depth = np.asarray(depth, dtype=np.float64)
    rows, columns = np.indices(depth.shape, dtype=np.float64)
    z = depth / ray_lengths(depth.shape, intrinsics)
    keep = depth > 0
    if valid is not None:
        keep &= np.asarray(valid, dtype=bool)
    x = (columns - intrinsics.cx) / intrinsics.fx * z
    y = (rows - intrinsics.cy) / intrinsics.fy * z
    return np.stack([x[keep], y[keep], z[keep]], axis=1).astype(np.float32)


def write_ply(path: str, points: npt.ArrayLike) -> None:
    """Writes an (N, 3) array as a binary little-endian .ply file of float vertices."""
    points = np.ascontiguousarray(points, dtype="<f4")
    if points.ndim != 2 or points.shape[1] != 3:
        raise ValueError(f"points must have shape (N, 3), not {points.shape}")
    header = ("ply\nformat binary_little_endian 1.0\n"
              f"element vertex {len(points)}\n"
              "property float x\nproperty float y\nproperty float z\nend_header\n")
    with open(path, "wb") as ply:
        ply.write(header.encode("ascii"))
        ply.write(points.tobytes())
