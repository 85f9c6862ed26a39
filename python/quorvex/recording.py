"""Recordings of raw phase groups: capture them once, then replay them through the virtual
camera so that any program runs on recorded data.

A recording is a NumPy .npz file (numpy.load reads it) holding:

    format      "quorvex-recording"
    version     1
    raw         (N, 180, 960) int16: the camera's raw output, row r holding phases 0..3 of
                sensor row r side by side, each sample the sensor's value times 16
    timestamp   (N,) float64: capture time of each group in seconds
    index       (N,) int64: group number of each frame since the camera started

Replaying gives the same depth, bit for bit, as the live capture the recording came from: the
depth arithmetic uses exactly the bits the raw output keeps.
"""
from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

import numpy as np
import numpy.typing as npt

from .camera import HEIGHT, RAW_WIDTH, WIDTH, Camera

FORMAT = "quorvex-recording"
VERSION = 1


@dataclass
class Recording:
    raw: npt.NDArray[np.int16]
    timestamp: npt.NDArray[np.float64]
    index: npt.NDArray[np.int64]


def record(path: str, frames: int, camera: Optional[Camera] = None,
           timeout_ms: int = 2000) -> Recording:
    """Captures frames groups from camera (by default the CSI camera at /dev/video0, raw
    output) and writes them to path; returns what was written."""
    camera = camera or Camera(output="raw")
    if camera.output != "raw":
        raise ValueError("a recording holds raw phase groups: use a camera with output='raw'")
    raws, stamps, indices = [], [], []
    with camera:
        for frame in camera.frames(timeout_ms=timeout_ms, count=frames):
            raws.append(frame.raw.copy())
            stamps.append(frame.timestamp)
            indices.append(frame.index)
    recording = Recording(np.stack(raws), np.array(stamps, np.float64),
                          np.array(indices, np.int64))
    with open(path, "wb") as out:
        np.savez(out, format=FORMAT, version=VERSION, raw=recording.raw,
                 timestamp=recording.timestamp, index=recording.index)
    return recording


def load(path: str) -> Recording:
    """Reads a recording; ValueError for a file that is not one."""
    with np.load(path) as data:
        if str(data.get("format", "")) != FORMAT or int(data["version"]) != VERSION:
            raise ValueError(f"{path} is not a quorvex recording of version {VERSION}")
        raw = data["raw"]
        if raw.dtype != np.int16 or raw.ndim != 3 or raw.shape[1:] != (HEIGHT, RAW_WIDTH):
            raise ValueError(f"{path}: raw groups must be (N, {HEIGHT}, {RAW_WIDTH}) int16")
        return Recording(raw, data["timestamp"], data["index"])


def phase_words(recording: Recording, bit_shift: int) -> npt.NDArray[np.uint16]:
    """The (4 N, 180, 240) sensor words that a camera on a board with that sample position
    sends for the recorded groups, phase 0 of each group first."""
    groups = recording.raw.reshape(-1, HEIGHT, RAW_WIDTH // WIDTH, WIDTH).transpose(0, 2, 1, 3)
    samples = (groups.astype(np.int32) >> 4) & 0x7FF
    return (samples << bit_shift).astype(np.uint16).reshape(-1, HEIGHT, WIDTH)
