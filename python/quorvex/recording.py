"""Recordings of raw phase groups: capture them once, then replay them through the virtual
camera so that any program runs on recorded data.

``record`` and ``save`` write version 2 (group_records.py): a header with the settings below,
then one checksummed record per group, written as the group is taken. The groups go to a
temporary file beside the target (NAME.XXXX.partial) and it replaces the target only when the
recording ends, so that the target is always a whole recording, the earlier one until then:

- a capture that ends early (KeyboardInterrupt, including the CLI's SIGTERM and SIGHUP, or a
  CameraError) keeps the groups taken so far at the target before the exception goes on;
- after kill -9 or a power loss the .partial file reads back up to its last whole group
  (``load`` reads it; rename it to keep it), and the target is as it was;
- a write error (a full disk) raises WriteFailed, a CameraError naming the file and the groups
  kept in the .partial file; the target is as it was.

Each group takes its zlib-compressed raw output and 24 bytes. Version 1, a NumPy .npz archive
(numpy.load reads it), is still read. Both hold:

    format      "quorvex-recording" (version 1; version 2 starts with group_records.MAGIC)
    version     1 or 2, an integer
    raw         (N, 180, 960) int16: the camera's raw output, row r holding phases 0..3 of
                sensor row r side by side, each sample the sensor's value times 16; N > 0
    timestamp   (N,) float64: capture time of each group in seconds, finite
    index       (N,) int64: group number of each frame since the camera started, from 0 up,
                increasing
    frequency   float64: the modulation frequency the groups were measured at (Hz), above 0
    control_names, control_values: the camera's controls when it began, by name (int32 values)
    filters     str: the depth filters (as filters.parse reads them) a replay runs, or ""

Version 1 files without the last four (made before they were kept) read as 37.5 MHz, no
controls, no filters. ``load`` checks every field (ValueError naming it) and reads only the
times and numbers: ``Recording.raw`` of a loaded recording reads each group from the file when
it is asked for, so that a recording of any length replays in the memory of a few groups.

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

import logging
import math
import os
import stat
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterator, Optional, Union

import numpy as np
import numpy.typing as npt

from . import group_records, npz_recording
from .camera import DEFAULT_FREQUENCY, HEIGHT, RAW_WIDTH, WIDTH, Camera, CameraError
from .filters import parse as parse_filters
from .group_records import GroupWriter
from .whole_file import WriteFailed

log = logging.getLogger("quorvex")

FORMAT = "quorvex-recording"
VERSION = group_records.VERSION
_NPZ_VERSION = 1
_INT32 = (-2 ** 31, 2 ** 31 - 1)
_NOT_ONE = "is not a quorvex recording of version 1 or 2 (quorvex record makes one)"


class Groups:
    """The raw groups of a recording, read from its file as they are asked for: an (N, 180, 960)
    int16 sequence (len, shape, [k], [i:j], iteration); numpy.asarray reads them all."""

    dtype = np.dtype(np.int16)
    ndim = 3

    def __init__(self, count: int, read: Callable[[int], npt.NDArray[np.int16]]):
        self._count, self._read = count, read
        self.shape = (count, HEIGHT, RAW_WIDTH)

    def __len__(self) -> int:
        return self._count

    def __getitem__(self, key: Union[int, slice]) -> npt.NDArray[np.int16]:
        if isinstance(key, slice):
            return np.stack([self[k] for k in range(*key.indices(self._count))])
        number = int(key) + (self._count if key < 0 else 0)
        if not 0 <= number < self._count:
            raise IndexError(f"group {key} of a recording of {self._count}")
        return self._read(number)

    def __iter__(self) -> Iterator[npt.NDArray[np.int16]]:
        return (self[k] for k in range(self._count))

    def __repr__(self) -> str:
        return f"<quorvex.recording.Groups: {self._count} groups of ({HEIGHT}, {RAW_WIDTH}) int16>"

    def __array__(self, dtype: Optional[np.dtype] = None) -> npt.NDArray:
        whole = self[:]
        return whole if dtype is None else whole.astype(dtype)


@dataclass
class Recording:
    raw: Union[npt.NDArray[np.int16], Groups]
    timestamp: npt.NDArray[np.float64]
    index: npt.NDArray[np.int64]
    frequency: float = DEFAULT_FREQUENCY
    controls: Dict[str, int] = field(default_factory=dict)
    filters: str = ""


def settings(camera: Camera, filters: str) -> Dict[str, object]:
    """What a recording keeps of the camera it is made with, asked while it runs."""
    return dict(frequency=camera.frequency, filters=filters,
                controls={name: control.value for name, control in camera.controls.items()})


def record(path: str, frames: int, camera: Optional[Camera] = None,
           timeout_ms: int = 2000, filters: str = "") -> Recording:
    """Captures frames groups from camera (by default the CSI camera at /dev/video0, raw
    output) and writes them to path; returns the recording written. ``filters`` names the depth
    filters a replay runs (as filters.parse reads them). The directory must exist. When the
    capture ends early (KeyboardInterrupt, CameraError), the groups taken so far are written
    before the exception goes on; a write error raises WriteFailed (see above)."""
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
    with camera:
        writer = GroupWriter(path, settings(camera, filters))
        try:
            for frame in camera.frames(timeout_ms=timeout_ms, count=frames):
                writer.add(frame.raw, frame.timestamp, frame.index)
        except WriteFailed:
            raise
        except BaseException:
            # Whatever ends the capture early (Ctrl-C, a camera failure) ends it after the
            # groups already taken are written; the exception then goes on.
            writer.end()
            raise
        if writer.end() == 0:
            raise CameraError("the camera ended before giving a group: nothing was recorded")
    return load(path)


def save(path: str, recording: Recording) -> None:
    """Writes the recording to path in version 2, replacing what was there once whole."""
    writer = GroupWriter(path, dict(frequency=float(recording.frequency),
                                    controls=dict(recording.controls),
                                    filters=recording.filters))
    try:
        for raw, stamp, index in zip(recording.raw, recording.timestamp, recording.index):
            writer.add(raw, float(stamp), int(index))
    except ValueError:
        writer.discard()
        raise
    writer.end()


def load(path: str) -> Recording:
    """Reads a recording's settings, times and numbers (its groups are read as they are asked
    for); ValueError, saying what is wrong, for a file that is not one, or a field that breaks
    its rule above. A version-2 file cut short (a crash while recording) reads up to its last
    whole group."""
    fd = _open_regular(path)
    try:
        head = os.pread(fd, len(group_records.MAGIC), 0)
        if not head:
            raise ValueError(f"{path} is empty: not a quorvex recording (quorvex record "
                             "makes one)")
        if group_records.is_group_file(head):
            return _load_group_file(fd, path)
        if npz_recording.is_zip(head):
            return _load_npz(fd, path)
        if head.startswith(b"\x93NUMPY"):
            raise ValueError(f"{path} {_NOT_ONE}")  # a .npy holds one array and no fields
        raise ValueError(f"{path} is not a readable quorvex recording: neither a recording "
                         "file nor a NumPy .npz archive")
    finally:
        os.close(fd)  # what reads the groups later holds a descriptor of its own


def phase_words(raw: npt.NDArray[np.int16], bit_shift: int) -> npt.NDArray[np.uint16]:
    """The (4, 180, 240) sensor words that a camera on a board with that sample position sends
    for one recorded group's raw output, phase 0 first."""
    phases = raw.reshape(HEIGHT, RAW_WIDTH // WIDTH, WIDTH).transpose(1, 0, 2)
    samples = (phases.astype(np.int32) >> 4) & 0x7FF
    return (samples << bit_shift).astype(np.uint16)


def _open_regular(path: str) -> int:
    """A descriptor of path, refused at once (ValueError) unless it is a regular file: a FIFO
    opened for reading would wait for a writer for ever, hence O_NONBLOCK until fstat."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise ValueError(f"{path} is not a readable quorvex recording: {error.strerror}") \
            from None
    mode = os.fstat(fd).st_mode
    if not stat.S_ISREG(mode):
        os.close(fd)
        kind = ("a directory" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode)
                else "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else "not a file")
        raise ValueError(f"{path} is {kind}, not a regular file: a recording is a file that "
                         "quorvex record wrote")
    os.set_blocking(fd, True)
    return fd


def _load_group_file(fd: int, path: str) -> Recording:
    metadata, table = group_records.read(fd, path)
    if (metadata.get("height"), metadata.get("width")) != (HEIGHT, RAW_WIDTH):
        raise ValueError(f"{path}: its groups must be {HEIGHT} x {RAW_WIDTH} samples, not "
                         f"{metadata.get('height')!r} x {metadata.get('width')!r}")
    if len(table) == 0:
        raise ValueError(f"{path} holds no whole group (cut short before its first one)")
    if table.unread_bytes:
        log.warning("%s: its last %d bytes are not a whole group (the recording was cut "
                    "short): read the %d groups before them", path, table.unread_bytes,
                    len(table))
    frequency = metadata.get("frequency", DEFAULT_FREQUENCY)
    controls = metadata.get("controls", {})
    if not isinstance(controls, dict):
        raise ValueError(f"{path}: controls must be a mapping of names to values, not "
                         f"{controls!r}")
    recorded = Recording(Groups(len(table), table.group), table.timestamp, table.index,
                         frequency, controls, metadata.get("filters", ""))
    _check(path, recorded)
    return recorded


def _load_npz(fd: int, path: str) -> Recording:
    stream = os.fdopen(os.dup(fd), "rb")
    try:
        members = npz_recording.NpzMembers(stream, path)
        fields = npz_recording.settings(members)
        text = fields.get("format")
        if text is None:
            raise ValueError(f"{path} {_NOT_ONE}")
        if text.shape != () or text.dtype.kind != "U" or str(text) != FORMAT:
            raise ValueError(f"{path}: format must be {FORMAT!r}, not {text.tolist()!r}")
        version = fields.get("version")
        if version is None or version.shape != () or version.dtype.kind not in "iu" \
                or int(version) != _NPZ_VERSION:
            shown = "nothing" if version is None else repr(version.tolist())
            raise ValueError(f"{path}: version must be an integer this reader knows (1 in a "
                             f".npz, 2 in its own file), not {shown}")
        for name in ("raw", "timestamp", "index"):
            if name not in members.names:
                raise ValueError(f"{path}: the recording has no {name}")
        shape, dtype, _ = members.header("raw")
        if dtype != np.int16 or len(shape) != 3 or shape[1:] != (HEIGHT, RAW_WIDTH) or \
                shape[0] == 0:
            raise ValueError(f"{path}: raw must be (N, {HEIGHT}, {RAW_WIDTH}) int16 with "
                             f"N > 0, not {shape} {dtype}")
        chunks = members.chunks("raw", group_records.GROUP_BYTES)
        recorded = Recording(Groups(shape[0], lambda k: _npz_group(chunks, path, k)),
                             _npz_numbers(path, fields, "timestamp", "f"),
                             _npz_numbers(path, fields, "index", "iu"),
                             _npz_scalar(path, fields, "frequency", DEFAULT_FREQUENCY),
                             _npz_controls(path, fields),
                             _npz_scalar(path, fields, "filters", ""))
    except npz_recording.UNREADABLE as error:
        stream.close()
        if isinstance(error, ValueError) and str(error).startswith(path):
            raise
        raise ValueError(f"{path} is not a readable quorvex recording: {error}") from None
    _check(path, recorded)
    return recorded


def _npz_group(chunks: npz_recording.MemberChunks, path: str, number: int) -> np.ndarray:
    try:
        data = chunks.read(number)
    except npz_recording.UNREADABLE as error:
        raise ValueError(f"{path}: group {number} cannot be read: {error}") from None
    if len(data) != group_records.GROUP_BYTES:
        raise ValueError(f"{path}: group {number} is cut short")
    return np.frombuffer(data, np.int16).reshape(HEIGHT, RAW_WIDTH)


def _npz_numbers(path: str, fields: dict, name: str, kinds: str) -> np.ndarray:
    values = fields[name]
    if values.ndim != 1 or values.dtype.kind not in kinds:
        kind = "floating-point" if kinds == "f" else "integer"
        raise ValueError(f"{path}: {name} must be one {kind} number per group, not "
                         f"{values.shape} {values.dtype}")
    if kinds != "f" and values.size and values.max() > np.iinfo(np.int64).max:
        raise ValueError(f"{path}: index must be from 0 up, not {values.max()}")
    return values.astype(np.float64 if kinds == "f" else np.int64)


def _npz_scalar(path: str, fields: dict, name: str, default: Any) -> Any:
    if name not in fields:
        return default
    value = fields[name]
    if value.shape != ():
        raise ValueError(f"{path}: {name} must be one value, not shape {value.shape}")
    return value.item()


def _npz_controls(path: str, fields: dict) -> Dict[str, int]:
    names = fields.get("control_names", np.array([], str))
    values = fields.get("control_values", np.array([], np.int64))
    if names.ndim != 1 or names.shape != values.shape or \
            (names.size and (names.dtype.kind != "U" or values.dtype.kind not in "iu")):
        raise ValueError(f"{path}: control_names and control_values must be names and whole "
                         "numbers, one value per name")
    return {str(name): int(value) for name, value in zip(names, values.tolist())}


def _check(path: str, recorded: Recording) -> None:
    """Refuses (ValueError naming the field) what the rules above do not allow."""
    count = len(recorded.raw)
    stamps, indices = recorded.timestamp, recorded.index
    if stamps.shape != (count,) or indices.shape != (count,):
        raise ValueError(f"{path}: the recording needs one timestamp and index per group "
                         f"({count} groups, {stamps.size} timestamps, {indices.size} indices)")
    if not np.isfinite(stamps).all():
        raise ValueError(f"{path}: timestamp must be finite seconds, not "
                         f"{stamps[~np.isfinite(stamps)][0]}")
    if count and (indices.min() < 0 or (np.diff(indices) <= 0).any()):
        raise ValueError(f"{path}: index must be group numbers from 0 up, increasing, not "
                         f"{list(indices[:8])}{' ...' if count > 8 else ''}")
    frequency = recorded.frequency
    if isinstance(frequency, bool) or not isinstance(frequency, (int, float)) or \
            not math.isfinite(frequency) or frequency <= 0:
        raise ValueError(f"{path}: frequency must be a number of Hz above 0, not {frequency!r}")
    recorded.frequency = float(frequency)
    for name, value in recorded.controls.items():
        if not isinstance(name, str) or not name or isinstance(value, bool) or \
                not isinstance(value, int) or not _INT32[0] <= value <= _INT32[1]:
            raise ValueError(f"{path}: controls must map names to 32-bit whole numbers, not "
                             f"{name!r}: {value!r}")
    if not isinstance(recorded.filters, str):
        raise ValueError(f"{path}: filters must be a text, not {recorded.filters!r}")
    if recorded.filters:
        try:
            parse_filters(recorded.filters)
        except ValueError as error:
            raise ValueError(f"{path}: its depth filters: {error}") from None
