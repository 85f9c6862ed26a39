"""Depth frames from a Quorvex time-of-flight camera, the Python way::

    import quorvex

    with quorvex.Camera() as camera:          # CSI camera at /dev/video0, depth output
        for frame in camera.frames():
            print(frame.index, frame.depth.mean())

A layer over the module ``QuorvexDepthCamera``: context managers, iteration, exceptions with
the camera's own reasons, logging (logger ``quorvex``), time stamps and group numbers, point
clouds and colour maps. Without hardware, run programs under the virtual camera:
``quorvex virtual program.py``.
"""
from .stop_signals import guard_the_command as _guard_the_command

_guard_the_command()  # first: a stop while the rest loads ends the command in one line

from importlib.metadata import version as _version

from .camera import (Camera, CameraError, Control, Disconnected, EndOfRecording, Frame,
                     Timeout)
from .camera_options import CameraArgumentParser, add_camera_options, camera_arguments
from .cloud import Intrinsics, point_cloud, write_ply
from .colour import colorize
from .devices import Device, list_devices
from .display import display_problem
from . import filters
from .recording import Recording, load, record
from .trigger import trigger
from .whole_file import WriteFailed

# pyproject.toml holds the number: an install's metadata carries it, and the build writes the
# same metadata beside the package.
__version__ = _version("quorvex")

__all__ = [
    "Camera",
    "CameraArgumentParser",
    "CameraError",
    "Control",
    "Device",
    "Disconnected",
    "EndOfRecording",
    "Frame",
    "Intrinsics",
    "Recording",
    "Timeout",
    "WriteFailed",
    "__version__",
    "add_camera_options",
    "camera_arguments",
    "colorize",
    "display_problem",
    "filters",
    "list_devices",
    "load",
    "point_cloud",
    "record",
    "trigger",
    "write_ply",
]
