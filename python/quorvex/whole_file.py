"""Files that appear whole or not at all: written beside their target under a temporary name
(NAME.XXXX.partial), made durable, then renamed over it, so that a full disk, a write error or
a crash leaves any earlier file at the target as it was."""
from __future__ import annotations

import os
import tempfile
from contextlib import contextmanager
from typing import Iterator, Tuple

from .camera import CameraError


class WriteFailed(CameraError):
    """A file could not be written (a full disk, an I/O error); the message names it and says
    what was kept."""


def partial_beside(path: str) -> Tuple[int, str]:
    """A new temporary file in path's directory, with the permissions open() would give it:
    its descriptor and name."""
    directory, name = os.path.split(os.path.abspath(path))
    fd, partial = tempfile.mkstemp(prefix=name + ".", suffix=".partial", dir=directory)
    umask = os.umask(0)
    os.umask(umask)
    os.fchmod(fd, 0o666 & ~umask)
    return fd, partial


def put_in_place(fd: int, partial: str, path: str) -> None:
    """Syncs and closes fd, the partial file's, and renames it to path; raises OSError."""
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
    os.replace(partial, path)
    directory = os.open(os.path.dirname(os.path.abspath(path)), os.O_RDONLY)
    try:
        os.fsync(directory)  # the rename itself survives a power loss
    finally:
        os.close(directory)


@contextmanager
def replacing(path: str) -> Iterator[str]:
    """The name of a file to write path's new content to; it becomes path when the block ends
    well. OSError within the block or when moving it raises WriteFailed, and the partial file
    goes."""
    try:
        fd, partial = partial_beside(path)
        os.close(fd)
    except OSError as error:
        raise WriteFailed(f"cannot write {path}: {error.strerror} ({path} is as it was)") \
            from None
    try:
        yield partial
        put_in_place(os.open(partial, os.O_RDONLY), partial, path)
    except OSError as error:
        if os.path.exists(partial):
            os.unlink(partial)
        raise WriteFailed(f"cannot write {path}: {error.strerror} ({path} is as it was)") \
            from None
    except BaseException:
        os.unlink(partial)
        raise
