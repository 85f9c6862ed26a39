"""Which cameras this machine has: CSI nodes that answer as this camera, and USB boards."""
from __future__ import annotations

import os
from dataclasses import dataclass
from typing import List, Optional

import QuorvexDepthCamera as native

# Capture nodes of the virtual CSI camera looked at: /dev/video0 .. /dev/video15.
VIRTUAL_CSI_NODES = 16


@dataclass(frozen=True)
class Device:
    """A camera found by list_devices: ``connect`` "csi" or "usb", the ``index`` to pass to
    Camera, a ``serial`` number for USB boards, and ``status`` "ready" or why it cannot be
    used."""

    connect: str
    index: int
    serial: Optional[str]
    status: str

    @property
    def id(self) -> str:
        """A name that stays the camera's while indices change: a USB board's serial number
        (give it to Camera(serial=...)), a CSI camera's node."""
        if self.connect == "usb" and self.serial:
            return self.serial
        return f"/dev/video{self.index}"

    def __str__(self) -> str:
        where = f"/dev/video{self.index}" if self.connect == "csi" else f"USB board {self.index}"
        serial = f" serial {self.serial}" if self.serial else ""
        return f"{self.connect} {self.index}: {where}{serial} - {self.status}"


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


def list_devices() -> List[Device]:
    """Every CSI capture node that exists (with "ready" when it streams as this camera, else
    the reason) and every USB camera board that gives its serial number. Probing logs what
    the camera says (logger ``quorvex``); the listing holds the reasons."""
    devices = [Device("csi", index, None, _probe_csi(index)) for index in _csi_nodes()]
    devices.extend(Device("usb", index, serial, "ready")
                   for index, serial in native.scanUsbBoards())
    return devices
