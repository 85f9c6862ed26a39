"""Depth as a picture: a perceptual colour map in metres."""
from __future__ import annotations

from typing import Optional

import numpy as np
import numpy.typing as npt

INVALID_COLOUR = (0, 0, 0)


def colorize(depth: npt.ArrayLike, near: Optional[float] = None, far: Optional[float] = None,
             valid: Optional[npt.ArrayLike] = None) -> npt.NDArray[np.uint8]:
    """An (H, W, 3) RGB uint8 picture of depth with matplotlib's perceptual "turbo" map, near
    blue to far red, over near..far metres. A bound left out is the valid pixels' minimum or
    maximum, kept from crossing the other bound. Pixels where ``valid`` is False or the depth
    is not a number (NaN, infinite) are black; the others keep their colours.
    Raises ValueError when near is beyond far (the map would run backwards)."""
    if near is not None and far is not None and near > far:
        raise ValueError(f"near ({near} m) is beyond far ({far} m): give near <= far")
    from matplotlib import colormaps  # imported here: only pictures need matplotlib

    depth = np.asarray(depth, dtype=np.float64)
    mask = np.isfinite(depth)
    if valid is not None:
        mask &= np.asarray(valid, dtype=bool)
    shown = depth[mask]
    if near is None:
        near = float(shown.min()) if shown.size else 0.0
        near = near if far is None else min(near, far)
    if far is None:
        far = max(float(shown.max()) if shown.size else near + 1.0, near)
    span = max(far - near, 1e-6)
    scaled = np.clip((np.where(mask, depth, near) - near) / span, 0.0, 1.0)
    rgb = colormaps["turbo"](scaled, bytes=True)[..., :3]
    rgb[~mask] = INVALID_COLOUR
    return rgb
