"""Whether a program can open a window here: OpenCV's Qt windows abort the whole program on a
machine without a display, so a program asks first and says why in one line."""
from __future__ import annotations

import os
import socket
from typing import Optional


def display_problem() -> Optional[str]:
    """Why no window can open here, as the end of a sentence ("... needs a display, and neither
    DISPLAY nor WAYLAND_DISPLAY is set"), or None when one can."""
    display = os.environ.get("DISPLAY")
    if os.environ.get("WAYLAND_DISPLAY"):
        return None
    if not display:
        return "needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"
    if not _x_server_answers(display):
        return f"cannot reach the display {display}: is the X server running?"
    return None


def _x_server_answers(display: str) -> bool:
    """Whether the X server of DISPLAY ([host]:number[.screen]) takes connections."""
    host, _, number = display.rpartition(":")
    try:
        server = int(number.split(".")[0])
        if host not in ("", "unix"):
            socket.create_connection((host, 6000 + server), timeout=2).close()
            return True
        for path in (f"/tmp/.X11-unix/X{server}", f"\0/tmp/.X11-unix/X{server}"):
            with socket.socket(socket.AF_UNIX) as local:
                if local.connect_ex(path) == 0:
                    return True
    except (OSError, ValueError):
        pass
    return False
