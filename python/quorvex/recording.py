"""Recordings of raw phase groups: capture them once, then replay them through the virtual
camera so that any program runs on recorded data.

A recording is a NumPy .npz file (numpy.load reads it) holding:

    format      "quorvex-recording"
    version     1
    raw         (N, 180, 960) int16: the camera's raw output, row r holding phases 0..3 of
                sensor row r side by side, each sample the sensor's value times 16
    timestamp   (N,) float64: capture time of each group in seconds
    index       (N,) int64: group number of each frame since the camera started
    frequency   float64: the modulation frequency the groups were measured at (Hz)
    control_names, control_values: the camera's controls when it began, by name
    filters     str: the depth filters (as filters.parse reads them) a replay runs, or ""

Files without the last four (made before they were kept) read as 37.5 MHz, no controls, no
filters.

Replaying gives the same depth, bit for bit, as the live capture the recording came from: the
depth arithmetic uses exactly the bits the raw output keeps. A replay plays the N recorded
groups once: the frames of ``quorvex.Camera`` carry the recorded group numbers and times, and
the camera's frames() ends after the last group (frame() raises EndOfRecording), and the
camera measures at the recorded modulation frequency (its Range control is set as recorded;
other recorded controls are set where the replaying camera offers them), with the recorded
depth filters unless the program gives its own. The virtual
camera itself goes on with the first group again, so that a program reading the module
QuorvexDepthCamera directly sees the groups in a loop, stamped with the replay's own times.
"""
from __future__ import annotations

import os
import pickle
import zipfile
import zlib
from dataclasses import dataclass, field
from typing import Dict, Optional

import numpy as np
import numpy.typing as npt

from .camera import DEFAULT_FREQUENCY, HEIGHT, RAW_WIDTH, WIDTH, Camera, CameraError
from .filters import parse as parse_filters

FORMAT = "quorvex-recording"
VERSION = 1


@dataclass
class Recording:
    raw: npt.NDArray[np.int16]
    timestamp: npt.NDArray[np.float64]
    index: npt.NDArray[np.int64]
    frequency: float = DEFAULT_FREQUENCY
    controls: Dict[str, int] = field(default_factory=dict)
    filters: str = ""


def record(path: str, frames: int, camera: Optional[Camera] = None,
           timeout_ms: int = 2000, filters: str = "") -> Recording:
    """Captures frames groups from camera (by default the CSI camera at /dev/video0, raw
    output) and writes them to path; returns what was written. ``filters`` names the depth
    filters a replay runs (as filters.parse reads them). The directory must exist. When
    the capture ends early (KeyboardInterrupt, CameraError), the groups taken so far are
    written before the exception goes on."""
    camera = camera or Camera(output="raw")
    if camera.output != "raw":
        raise ValueError("a recording holds raw phase groups: use a camera with output='raw'")
    if frames < 1:
        raise ValueError(f"a recording holds at least one group, not {frames}")
    if filters:
        parse_filters(filters)
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        raise FileNotFoundError(f"cannot record to {path}: no directory {directory}")
    raws, stamps, indices = [], [], []
    recording: Optional[Recording] = None
    frequency, controls = DEFAULT_FREQUENCY, {}
    try:
        with camera:
            frequency = camera.frequency
            controls = {name: control.value for name, control in camera.controls.items()}
            for frame in camera.frames(timeout_ms=timeout_ms, count=frames):
                raws.append(frame.raw.copy())
                stamps.append(frame.timestamp)
                indices.append(frame.index)
    finally:
        # Whatever ends the capture early (Ctrl-C, a camera failure) ends it after the groups
        # already taken are written; the exception then goes on.
        if raws:
            recording = Recording(np.stack(raws), np.array(stamps, np.float64),
                                  np.array(indices, np.int64), frequency, controls, filters)
            save(path, recording)
    if recording is None:
        raise CameraError("the camera ended before giving a group: nothing was recorded")
    return recording


def save(path: str, recording: Recording) -> None:
    """Writes the recording to path in the format above."""
    with open(path, "wb") as out:
        np.savez(out, format=FORMAT, version=VERSION, raw=recording.raw,
                 timestamp=recording.timestamp, index=recording.index,
                 frequency=np.float64(recording.frequency),
                 control_names=np.array(list(recording.controls), dtype=str),
                 control_values=np.array(list(recording.controls.values()), dtype=np.int64),
                 filters=np.array(recording.filters, dtype=str))


# What numpy raises for a file that is not a whole .npz: cut short, text, pickled, not a zip.
_UNREADABLE = (OSError, EOFError, ValueError, zipfile.BadZipFile, zlib.error,
               pickle.UnpicklingError)


def load(path: str) -> Recording:
    """Reads a recording; ValueError, saying what is wrong, for a file that is not one."""
    try:
        with np.load(path) as data:
            if str(data.get("format", "")) != FORMAT or int(data.get("version", 0)) != VERSION:
                raise LookupError
            fields = {name: data[name] for name in ("raw", "timestamp", "index")}
            frequency = float(data["frequency"]) if "frequency" in data else DEFAULT_FREQUENCY
            names = data["control_names"] if "control_names" in data else np.array([], str)
            values = data["control_values"] if "control_values" in data else np.array([])
            filters = str(data["filters"]) if "filters" in data else ""
    except (LookupError, AttributeError, TypeError):
        # A .npy holds one array and no fields, and cannot be entered as a mapping either.
        raise ValueError(f"{path} is not a quorvex recording of version {VERSION} "
                         "(quorvex record makes one)") from None
    except _UNREADABLE as error:
        raise ValueError(f"{path} is not a readable quorvex recording: {error}") from None
    raw = fields["raw"]
    if raw.dtype != np.int16 or raw.ndim != 3 or raw.shape[1:] != (HEIGHT, RAW_WIDTH) \
            or len(raw) == 0:
        raise ValueError(f"{path}: raw groups must be (N, {HEIGHT}, {RAW_WIDTH}) int16, N > 0")
    if fields["timestamp"].shape != (len(raw),) or fields["index"].shape != (len(raw),):
        raise ValueError(f"{path}: the recording needs one timestamp and index per group")
    if names.shape != values.shape or names.ndim != 1:
        raise ValueError(f"{path}: the recording needs one value per control name")
    controls = {str(name): int(value) for name, value in zip(names, values)}
    if filters:
        try:
            parse_filters(filters)
        except ValueError as error:
            raise ValueError(f"{path}: its depth filters: {error}") from None
    return Recording(raw, fields["timestamp"], fields["index"], frequency, controls, filters)


def phase_words(recording: Recording, bit_shift: int) -> npt.NDArray[np.uint16]:
    """The (4 N, 180, 240) sensor words that a camera on a board with that sample position
    sends for the recorded groups, phase 0 of each group first."""
    groups = recording.raw.reshape(-1, HEIGHT, RAW_WIDTH // WIDTH, WIDTH).transpose(0, 2, 1, 3)
    samples = (groups.astype(np.int32) >> 4) & 0x7FF
    return (samples << bit_shift).astype(np.uint16).reshape(-1, HEIGHT, WIDTH)
