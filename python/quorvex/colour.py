"""Depth as a picture: a perceptual colour map in metres."""
from __future__ import annotations

from typing import Optional

import numpy as np
import numpy.typing as npt


def colorize(depth: npt.ArrayLike, near: Optional[float] = None, far: Optional[float] = None,
             valid: Optional[npt.ArrayLike] = None) -> npt.NDArray[np.uint8]:
    """An (H, W, 3) RGB uint8 picture of depth with matplotlib's perceptual "turbo" map, near
    blue to far red. The range is near..far metres (by default the valid pixels' minimum and
    maximum); pixels where ``valid`` is False are black."""
    from matplotlib import colormaps  # imported here: only pictures need matplotlib

    depth = np.asarray(depth, dtype=np.float64)
    mask = np.ones(depth.shape, bool) if valid is None else np.asarray(valid, dtype=bool)
    if near is None or far is None:
        shown = depth[mask]
        near = float(shown.min()) if near is None and shown.size else (near or 0.0)
        far = float(shown.max()) if far is None and shown.size else (far or 1.0)
    span = max(far - near, 1e-6)
    rgb = colormaps["turbo"](np.clip((depth - near) / span, 0.0, 1.0), bytes=True)[..., :3]
    rgb[~mask] = 0
    return rgb
