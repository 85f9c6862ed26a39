"""Which cameras this machine has: CSI nodes that answer as this camera, and USB boards."""
from __future__ import annotations

import contextlib
import ctypes
import os
import sys
from dataclasses import dataclass
from typing import Iterator, List, Optional

import QuorvexDepthCamera as native

# Capture nodes of the virtual CSI camera looked at: /dev/video0 .. /dev/video15.
VIRTUAL_CSI_NODES = 16
SERIAL_SHOWN = 12  # characters of the serial number the camera shows
INDEX_ENTRY_BYTES = 17  # driver's device list entry: index byte, 16 serial-number bytes


@dataclass(frozen=True)
class Device:
    """A camera found by list_devices: ``connect`` "csi" or "usb", the ``index`` to pass to
    Camera, a ``serial`` number for USB boards, and ``status`` "ready" or why it cannot be
    used."""

    connect: str
    index: int
    serial: Optional[str]
    status: str

    def __str__(self) -> str:
        where = f"/dev/video{self.index}" if self.connect == "csi" else f"USB board {self.index}"
        serial = f" serial {self.serial}" if self.serial else ""
        return f"{self.connect} {self.index}: {where}{serial} - {self.status}"


@contextlib.contextmanager
def _quiet() -> Iterator[None]:
    """Probing prints the board message and, for nodes that are not this camera, the camera's
    explanations; the listing shows those reasons instead."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = [os.dup(1), os.dup(2)]
    try:
        with open(os.devnull, "w") as devnull:
            os.dup2(devnull.fileno(), 1)
            os.dup2(devnull.fileno(), 2)
        yield
    finally:
        for fd, copy in zip((1, 2), saved):
            os.dup2(copy, fd)
            os.close(copy)


def _csi_nodes() -> List[int]:
    """Indices of the capture nodes in /dev, and of the virtual camera's when it runs."""
    indices = {int(name[5:]) for name in os.listdir("/dev")
               if name.startswith("video") and name[5:].isdigit()}
    try:
        import QuorvexEmulator
    except ImportError:
        return sorted(indices)
    if QuorvexEmulator.interposed():
        # Its nodes exist for the C library only, where os.open finds them too.
        for index in range(VIRTUAL_CSI_NODES):
            try:
                os.close(os.open(f"/dev/video{index}", os.O_RDONLY | os.O_NONBLOCK))
                indices.add(index)
            except OSError:
                pass
    return sorted(indices)


def _probe_csi(index: int) -> str:
    camera = native.QuorvexCamera()
    if camera.init(native.TOFConnect.CSI, native.TOFOutput.DEPTH, index) != 0:
        return camera.getLastError()
    started = camera.start() == 0
    reason = camera.getLastError()
    camera.stop()
    return "ready" if started else reason


def _usb_boards() -> List[Device]:
    # The module links the driver library under its soname; symbols looked up through the
    # module's handle are found in it, so no file name (or version) is repeated here.
    try:
        scan = ctypes.CDLL(native.__file__).Quorvex_scan
    except (OSError, AttributeError):
        return []
    scan.argtypes = [ctypes.c_void_p]
    count = scan(None)
    if count <= 0 or count >= 0xFF01:
        return []
    # The scan writes only the serial numbers it read whole: an entry left as zeros is a board
    # that did not answer (unplugged, or not in a state to be used).
    entries = ctypes.create_string_buffer(INDEX_ENTRY_BYTES * count)
    found = scan(entries)
    boards = []
    for n in range(min(found, count) if found < 0xFF01 else 0):
        entry = entries.raw[n * INDEX_ENTRY_BYTES:(n + 1) * INDEX_ENTRY_BYTES]
        if not entry[1:].strip(b"\0"):
            continue
        shown = entry[1:1 + SERIAL_SHOWN].decode("latin-1")
        serial = "-".join(shown[i:i + 4] for i in range(0, SERIAL_SHOWN, 4))
        boards.append(Device("usb", entry[0], serial, "ready"))
    return boards


def list_devices() -> List[Device]:
    """Every CSI capture node that exists (with "ready" when it streams as this camera, else
    the reason) and every USB camera board that gives its serial number."""
    devices = []
    with _quiet():
        for index in _csi_nodes():
            devices.append(Device("csi", index, None, _probe_csi(index)))
        devices.extend(_usb_boards())
    return devices
