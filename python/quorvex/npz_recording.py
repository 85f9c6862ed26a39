"""Version 1 of the recording file, a NumPy .npz archive, read without loading its raw groups:
every member's header is checked against the bytes the archive holds for it before anything
is allocated, and a group is read from the archive when asked for."""
from __future__ import annotations

import threading
import zipfile
import zlib
from typing import BinaryIO, Dict, Tuple

import numpy as np
import numpy.typing as npt

# Deflate makes at most about 1032 bytes of 1: an archive that claims more for a member is
# damaged, and believing it would allocate the claim.
_MAX_INFLATION = 1032
# What zipfile raises for an archive cut short or damaged.
UNREADABLE = (OSError, EOFError, ValueError, zipfile.BadZipFile, zlib.error)


def is_zip(head: bytes) -> bool:
    return head.startswith(b"PK\x03\x04")


class NpzMembers:
    """The arrays of an .npz archive by name, each read only when asked for."""

    def __init__(self, stream: BinaryIO, path: str):
        self._path = path
        self._zip = zipfile.ZipFile(stream)
        self._lock = threading.Lock()
        self.names = {name[:-4] for name in self._zip.namelist() if name.endswith(".npy")}

    def header(self, name: str) -> Tuple[Tuple[int, ...], np.dtype, int]:
        """The shape, type and data offset of a member, checked against its size."""
        info = self._zip.getinfo(name + ".npy")
        with self._zip.open(info) as member:
            version = np.lib.format.read_magic(member)
            if version == (1, 0):
                shape, fortran, dtype = np.lib.format.read_array_header_1_0(member)
            elif version == (2, 0):
                shape, fortran, dtype = np.lib.format.read_array_header_2_0(member)
            else:
                raise ValueError(f"{self._path}: {name} is in a .npy version this reader does "
                                 f"not know ({version})")
            offset = member.tell()
        if dtype.hasobject:
            raise ValueError(f"{self._path}: {name} holds Python objects, not numbers or text")
        if fortran and len(shape) > 1:
            raise ValueError(f"{self._path}: {name} must be in C order")
        claimed = offset + int(np.prod(shape, dtype=object)) * dtype.itemsize
        if claimed != info.file_size or \
                info.file_size > info.compress_size * _MAX_INFLATION + 1024:
            raise ValueError(f"{self._path}: {name} claims shape {tuple(shape)} of {dtype}, "
                             f"which the archive does not hold")
        return tuple(shape), dtype, offset

    def array(self, name: str) -> npt.NDArray:
        """A small member, read whole."""
        shape, dtype, offset = self.header(name)
        with self._zip.open(name + ".npy") as member:
            member.seek(offset)
            data = member.read()
        return np.frombuffer(data, dtype).reshape(shape)

    def chunks(self, name: str, size: int) -> "MemberChunks":
        return MemberChunks(self, name, size)


class MemberChunks:
    """The chunk-th size bytes of a member's data, read from the archive as asked for: in turn
    from where the last one ended, else (a compressed member) from its start again."""

    def __init__(self, members: NpzMembers, name: str, size: int):
        _, self.dtype, self._offset = members.header(name)
        self._members, self._name, self._size = members, name, size
        self._member = members._zip.open(name + ".npy")

    def read(self, chunk: int) -> bytes:
        with self._members._lock:
            self._member.seek(self._offset + chunk * self._size)
            return self._member.read(self._size)


def settings(members: NpzMembers) -> Dict[str, npt.NDArray]:
    """The small members of a recording that are there, by name."""
    small = ("format", "version", "timestamp", "index", "frequency", "control_names",
             "control_values", "filters")
    return {name: members.array(name) for name in small if name in members.names}
