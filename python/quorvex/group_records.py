"""Version 2 of the recording file: a header, then one checksummed record per group, each
written as its group is taken, so that a file cut short anywhere reads back up to its last
whole group.

    header  MAGIC (12 bytes), version u32 (2), length u32, crc32 u32, then length bytes of
            UTF-8 JSON: {"height": 180, "width": 960, "frequency": Hz, "controls": {name:
            value}, "filters": text}
    group   length u32, crc32 u32 of the length bytes that follow: timestamp f64, index i64,
            then the group's (height, width) int16 raw output compressed with zlib

Numbers are little-endian. A writer fills a temporary file beside the target (name.XXXX.partial)
and renames it over the target only when the recording ends, so that the file at the target is
always whole: the earlier one until then, the new one after.
"""
from __future__ import annotations

import array
import json
import os
import struct
import time
import zlib
from typing import Dict, Tuple

import numpy as np
import numpy.typing as npt

from .camera import HEIGHT, RAW_WIDTH
from .whole_file import WriteFailed, partial_beside, put_in_place

MAGIC = b"QUORVEX-REC\n"
VERSION = 2
_HEADER = struct.Struct("<12sIII")
_RECORD = struct.Struct("<II")
_STAMP = struct.Struct("<dq")
GROUP_BYTES = HEIGHT * RAW_WIDTH * 2
# zlib may grow data that does not compress: by 5 bytes per 16 kB block and its own few.
_MAX_BODY = _STAMP.size + GROUP_BYTES + GROUP_BYTES // 3000 + 64
_MAX_METADATA = 1 << 20
# How often the groups written are forced to the disk: a power loss costs at most this long.
SYNC_S = 1.0


class GroupWriter:
    """Writes a recording group by group; ``finish()`` puts it at its path. Until then the
    groups sit in ``partial``, each one complete there as soon as ``add`` returns."""

    def __init__(self, path: str, metadata: Dict[str, object]):
        self.path = path
        self.groups = 0
        self._fd, self.partial = -1, path
        self._end = 0
        try:
            self._fd, self.partial = partial_beside(path)
        except OSError as error:
            self._fail(error)
        self._synced = time.monotonic()
        text = json.dumps(dict(height=HEIGHT, width=RAW_WIDTH, **metadata)).encode()
        self._write(_HEADER.pack(MAGIC, VERSION, len(text), zlib.crc32(text)) + text)

    def add(self, raw: npt.NDArray[np.int16], timestamp: float, index: int) -> None:
        if np.shape(raw) != (HEIGHT, RAW_WIDTH):
            raise ValueError(f"a group is ({HEIGHT}, {RAW_WIDTH}) raw samples, not "
                             f"{np.shape(raw)}")
        body = _STAMP.pack(timestamp, index) + zlib.compress(
            np.ascontiguousarray(raw, "<i2").tobytes(), 1)
        self._write(_RECORD.pack(len(body), zlib.crc32(body)) + body)
        self.groups += 1
        if time.monotonic() - self._synced >= SYNC_S:
            self._sync()

    def end(self) -> int:
        """Puts the groups written at the path (none: removes the partial file); returns how
        many there are."""
        if self.groups:
            self.finish()
        else:
            self.discard()
        return self.groups

    def discard(self) -> None:
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1
            os.unlink(self.partial)

    def finish(self) -> None:
        """Makes the recording durable and moves it to its path, replacing what was there."""
        fd, self._fd = self._fd, -1
        try:
            put_in_place(fd, self.partial, self.path)
        except OSError as error:
            self._fail(error)

    def _sync(self) -> None:
        try:
            os.fsync(self._fd)
        except OSError as error:
            self._fail(error)
        self._synced = time.monotonic()

    def _write(self, data: bytes) -> None:
        view = memoryview(data)
        try:
            while view:
                view = view[os.write(self._fd, view):]
        except OSError as error:
            self._fail(error)
        self._end += len(data)

    def _fail(self, error: OSError) -> None:
        """Keeps the whole groups written in the partial file (none: removes it) and raises."""
        if self._fd >= 0:
            try:
                os.ftruncate(self._fd, self._end)  # a group written in part is no group
            except OSError:
                pass
            os.close(self._fd)
            self._fd = -1
        if self.groups == 0:
            if self.partial != self.path:
                os.unlink(self.partial)
            kept = "no group kept"
        else:
            kept = f"{self.groups} groups kept in {self.partial}"
        reason = error.strerror or str(error)
        raise WriteFailed(f"cannot write {self.path}: {reason}: {kept} "
                          f"({self.path} is as it was)") from None

    def __del__(self) -> None:
        if getattr(self, "_fd", -1) >= 0:
            os.close(self._fd)


def is_group_file(head: bytes) -> bool:
    """Whether a file starting with head (len(MAGIC) bytes, or all a shorter file has) is one."""
    return bool(head) and MAGIC.startswith(head[:len(MAGIC)])


def read(fd: int, path: str) -> Tuple[dict, "GroupTable"]:
    """The metadata and the table of whole groups of the file open at fd; ValueError for a
    header that is not whole. Groups after one cut short or damaged are not read."""
    head = os.pread(fd, _HEADER.size, 0)
    if len(head) < _HEADER.size:
        raise ValueError(f"{path} is cut short in its header: it holds no group")
    magic, version, length, crc = _HEADER.unpack(head)
    if version != VERSION:
        raise ValueError(f"{path}: version must be an integer this reader knows (1 or 2), not "
                         f"{version}")
    text = os.pread(fd, length, _HEADER.size) if length <= _MAX_METADATA else b""
    if len(text) != length or zlib.crc32(text) != crc:
        raise ValueError(f"{path}: its header is damaged or cut short: it holds no group")
    try:
        metadata = json.loads(text)
    except ValueError:
        raise ValueError(f"{path}: its header is not JSON") from None
    if not isinstance(metadata, dict):
        raise ValueError(f"{path}: its header is not a JSON object")
    return metadata, GroupTable(fd, path, _HEADER.size + length)


class GroupTable:
    """Where each whole group of a file lies, with its time and number; a group's raw output
    is read when asked for, from a descriptor of its own, which the table closes."""

    def __init__(self, fd: int, path: str, offset: int):
        self._fd, self._path = os.dup(fd), path
        offsets, lengths = array.array("q"), array.array("q")
        stamps, indices = array.array("d"), array.array("q")
        size = os.fstat(fd).st_size
        with os.fdopen(os.dup(fd), "rb") as stream:
            stream.seek(offset)
            while offset + _RECORD.size <= size:
                length, crc = _RECORD.unpack(stream.read(_RECORD.size))
                if not _STAMP.size < length <= _MAX_BODY:
                    break
                body = stream.read(length)
                if len(body) != length or zlib.crc32(body) != crc:
                    break
                stamp, index = _STAMP.unpack_from(body)
                stamps.append(stamp)
                indices.append(index)
                offsets.append(offset + _RECORD.size + _STAMP.size)
                lengths.append(length - _STAMP.size)
                offset += _RECORD.size + length
        self.unread_bytes = size - offset
        self._offsets, self._lengths = offsets, lengths
        self.timestamp = np.frombuffer(stamps, np.float64) if stamps else np.zeros(0)
        self.index = np.frombuffer(indices, np.int64) if indices else np.zeros(0, np.int64)

    def __len__(self) -> int:
        return len(self._offsets)

    def group(self, number: int) -> npt.NDArray[np.int16]:
        packed = os.pread(self._fd, self._lengths[number], self._offsets[number])
        inflate = zlib.decompressobj()
        try:
            data = inflate.decompress(packed, GROUP_BYTES)
        except zlib.error:
            data = b""
        if len(data) != GROUP_BYTES or not inflate.eof or inflate.unconsumed_tail:
            raise ValueError(f"{self._path}: group {number} does not hold "
                             f"({HEIGHT}, {RAW_WIDTH}) int16 samples")
        return np.frombuffer(data, "<i2").reshape(HEIGHT, RAW_WIDTH)

    def __del__(self) -> None:
        if getattr(self, "_fd", -1) >= 0:
            os.close(self._fd)
