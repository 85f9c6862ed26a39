"""Depth filters a program chains after the camera: masks of weak and saturated pixels, flying
pixel removal, medians, an edge-preserving mean, a temporal average and hole filling::

    from quorvex import filters

    chain = filters.parse("default")            # or filters.Chain([filters.Median(size=5)])
    clean = chain(frame.depth, frame.amplitude)  # a filtered copy; NaN where invalid

    with quorvex.Camera(filters="default") as camera:  # run on the capture thread instead
        ...

Each filter and each chain is called as ``f(depth, amplitude)`` on 2-D float32 arrays of one
shape and returns a filtered copy of depth (invalid pixels NaN); the arrays given are not
changed. The loops are native, vectorised and give the same bits on every machine.
"""
from __future__ import annotations

from typing import Callable, Dict, Iterable, Iterator, List, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

import QuorvexDepthCamera as native

__all__ = [
    "DEFAULT",
    "NAMES",
    "AmplitudeThreshold",
    "Chain",
    "EdgePreservingSmooth",
    "FillHoles",
    "Filter",
    "FlyingPixels",
    "Median",
    "SaturationMask",
    "Temporal",
    "chain_of",
    "parse",
]


def _filtered(chain: native.DepthFilters, depth: npt.NDArray[np.float32],
              amplitude: npt.NDArray[np.float32]) -> npt.NDArray[np.float32]:
    """A copy of depth run through chain; ValueError for arrays the filters do not take."""
    for name, array in (("depth", depth), ("amplitude", amplitude)):
        if not isinstance(array, np.ndarray) or array.dtype != np.float32 or array.ndim != 2:
            kind = (f"{array.ndim}-D {array.dtype}" if isinstance(array, np.ndarray)
                    else type(array).__name__)
            raise ValueError(f"{name} must be a 2-D float32 numpy array, not {kind}")
    if depth.shape != amplitude.shape:
        raise ValueError(f"depth {depth.shape} and amplitude {amplitude.shape} must have the "
                         "same shape")
    # Before the copy: a view of a few bytes can stand for more pixels than memory holds.
    if max(depth.shape) > native.DepthFilters.LARGEST_SIDE:
        raise ValueError(f"depth of shape {depth.shape} is too large to filter: each side at "
                         f"most {native.DepthFilters.LARGEST_SIDE}")
    out = np.array(depth, order="C")
    chain.apply(out, np.ascontiguousarray(amplitude))
    return out


class Filter:
    """One depth filter with its parameters (``parameters``). Calling it filters a copy of
    depth; a temporal filter keeps its history from call to call (``reset()`` forgets it), and
    a chain it joins keeps one of its own."""

    _native_name = ""

    def __init__(self, **parameters: float) -> None:
        self.parameters: Dict[str, float] = parameters
        # Built now, so that a parameter out of range is refused here.
        self._chain = native.DepthFilters([self._spec()])

    def _spec(self) -> Tuple[str, Dict[str, float]]:
        return self._native_name, dict(self.parameters)

    def __call__(self, depth: npt.NDArray[np.float32],
                 amplitude: npt.NDArray[np.float32]) -> npt.NDArray[np.float32]:
        return _filtered(self._chain, depth, amplitude)

    def reset(self) -> None:
        """Forgets the temporal history: the next frame passes as it is."""
        self._chain.reset()

    def __repr__(self) -> str:
        given = ", ".join(f"{name}={value!r}" for name, value in self.parameters.items())
        return f"{type(self).__name__}({given})"


class AmplitudeThreshold(Filter):
    """NaN where the amplitude is below ``minimum`` (or NaN). Depth noise grows as the signal
    falls (sigma ~ sqrt(A + B) / A); at 100 converted-sample units a pixel already scatters by
    several centimetres, and below it the surface no longer tells from the noise."""

    _native_name = "amplitude"

    def __init__(self, minimum: float = 100.0) -> None:
        super().__init__(minimum=minimum)


class SaturationMask(Filter):
    """NaN where the amplitude is at or above ``limit``: a sample clips at code 16368 and the
    ambient offset takes up to about 1000 of that, so a clipped pixel reads at least that much
    less than full scale; 15000 lies just below, above any unsaturated return."""

    _native_name = "saturation"

    def __init__(self, limit: float = 15000.0) -> None:
        super().__init__(limit=limit)


class FlyingPixels(Filter):
    """NaN where fewer than ``agreeing`` of a pixel's 8 neighbours agree with it. A neighbour
    agrees when it lies within ``relative`` x depth + ``noise`` / amplitude of the pixel (depth
    noise grows as the signal falls, so weak pixels get a wider tolerance; ``noise`` is in
    metres x amplitude), or when the pixel lies on the straight line from it to the opposite
    neighbour and it is within a tenth of the depth: a surface seen at a slant. A mixed return
    at a depth edge agrees only with the neighbours along the edge that share its mixture, even
    a few centimetres from one surface; a pixel of a surface agrees with three (at a convex
    corner) to eight. NaN neighbours do not agree, so isolated pixels go too; at the border of
    the image a pixel needs the same share of the neighbours it has."""

    _native_name = "flying"

    def __init__(self, relative: float = 0.012, agreeing: int = 3, noise: float = 22.0) -> None:
        super().__init__(relative=relative, agreeing=agreeing, noise=noise)


class Median(Filter):
    """The median of the ``size`` x ``size`` window (3 or 5). A NaN pixel stays NaN; NaN and
    out-of-image neighbours count as the pixel's own value, so holes do not pull their edges."""

    _native_name = "median"

    def __init__(self, size: int = 3) -> None:
        super().__init__(size=size)


class EdgePreservingSmooth(Filter):
    """The mean of the 3x3 neighbours (the pixel among them) within ``relative`` x its depth
    of it: noise is averaged along a surface, never across a depth edge."""

    _native_name = "smooth"

    def __init__(self, relative: float = 0.05) -> None:
        super().__init__(relative=relative)


class Temporal(Filter):
    """Per-pixel average over frames, previous + ``alpha`` x (depth - previous), while the new
    depth lies within ``relative`` x depth of the previous output; otherwise the scene moved
    there and the pixel takes the new depth at once. A NaN resets the pixel. alpha 0.3 keeps
    about 0.42 of the noise of a static scene and follows a change within a few frames."""

    _native_name = "temporal"

    def __init__(self, alpha: float = 0.3, relative: float = 0.05) -> None:
        super().__init__(alpha=alpha, relative=relative)


class FillHoles(Filter):
    """A NaN pixel with at least ``minimum`` valid neighbours of 8, none farther than
    ``relative`` x depth beyond the nearest, takes their lower median: a value measured on the
    surface around the hole. Holes at depth edges, whose neighbours disagree, stay holes."""

    _native_name = "fill"

    def __init__(self, minimum: int = 5, relative: float = 0.05) -> None:
        super().__init__(minimum=minimum, relative=relative)


class Chain:
    """Filters run in order, called like one filter. It keeps a temporal history of its own
    from call to call; ``reset()`` forgets it (after a jump in time, say)."""

    def __init__(self, filters: Iterable[Filter]) -> None:
        self.filters: List[Filter] = list(filters)
        for f in self.filters:
            if not isinstance(f, Filter):
                raise TypeError(f"a chain holds filters, not {type(f).__name__}")
        self._native = native.DepthFilters([f._spec() for f in self.filters])

    def __call__(self, depth: npt.NDArray[np.float32],
                 amplitude: npt.NDArray[np.float32]) -> npt.NDArray[np.float32]:
        return _filtered(self._native, depth, amplitude)

    def reset(self) -> None:
        """Forgets the temporal history: the next frame passes the temporal filters as it is."""
        self._native.reset()

    def __iter__(self) -> Iterator[Filter]:
        return iter(self.filters)

    def __len__(self) -> int:
        return len(self.filters)

    def __repr__(self) -> str:
        return f"Chain({self.filters!r})"


# The filters by the names a text names them by (the command line's --filter).
_BY_NAME: Dict[str, Callable[[], Filter]] = {
    "amplitude": AmplitudeThreshold,
    "saturation": SaturationMask,
    "flying": FlyingPixels,
    "median3": lambda: Median(size=3),
    "median5": lambda: Median(size=5),
    "smooth": EdgePreservingSmooth,
    "temporal": Temporal,
    "fill": FillHoles,
}
NAMES: Tuple[str, ...] = tuple(_BY_NAME)
# The chain "default" stands for: weak and saturated pixels and flying pixels out, then the
# noise of the surfaces halved by a 3x3 median, which keeps edges where they are.
DEFAULT: Tuple[str, ...] = ("amplitude", "saturation", "flying", "median3")


def parse(text: str) -> Chain:
    """The chain a text names: filter names of NAMES separated by commas, in order, each with
    its defaults; "default" stands for the names of DEFAULT. ValueError names the known names
    for any other."""
    names: List[str] = []
    for name in (part.strip() for part in text.split(",")):
        names.extend(DEFAULT if name == "default" else [name])
    for name in names:
        if name not in _BY_NAME:
            known = ", ".join(("default",) + NAMES)
            raise ValueError(f"unknown depth filter {name!r} (known: {known})")
    return Chain(_BY_NAME[name]() for name in names)


def chain_of(filters: Union[Chain, Sequence[Filter], str]) -> Chain:
    """A Chain from a chain, a list of filters or a text for parse."""
    if isinstance(filters, Chain):
        return filters
    if isinstance(filters, str):
        return parse(filters)
    return Chain(filters)
