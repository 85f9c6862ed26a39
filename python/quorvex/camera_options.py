"""Which camera a program opens, chosen on its command line the way the quorvex command does it:
--connect csi|usb, --index N and --serial S, for any program's argument parser.

The connection a camera takes when none is named is CSI, or the one the environment variable
QUORVEX_CONNECT names ("csi" or "usb"): ``quorvex virtual --usb`` sets it to "usb", so that a
program run under the virtual USB boards opens one of them, as the commands do.
"""
from __future__ import annotations

import argparse
import os
from typing import Any, Dict, Optional, Sequence

from .usage import OneLineParser, UsageError, whole_number

CONNECT_VARIABLE = "QUORVEX_CONNECT"
CONNECTIONS = ("csi", "usb")


def default_connect() -> str:
    """The connection of a camera that names none: QUORVEX_CONNECT's, else csi."""
    connect = os.environ.get(CONNECT_VARIABLE) or "csi"
    if connect not in CONNECTIONS:
        raise ValueError(f"{CONNECT_VARIABLE}={connect!r} names no connection: give csi or usb")
    return connect


def add_camera_options(parser: argparse.ArgumentParser) -> None:
    """Adds --connect, --index and --serial to parser."""
    parser.add_argument("--connect", choices=CONNECTIONS,
                        help=f"camera port: csi or usb (default csi, or ${CONNECT_VARIABLE})")
    parser.add_argument("--index", type=whole_number(0),
                        help="N of /dev/videoN (csi) or of the USB board (usb); default 0")
    parser.add_argument("--serial", help="serial number of a USB camera board, as quorvex list "
                                         "shows it (implies --connect usb)")


def camera_arguments(options: argparse.Namespace) -> Dict[str, Any]:
    """Camera's connect, index and serial for the options add_camera_options added; UsageError
    for a combination that names no one camera."""
    connect, index, serial = options.connect, options.index, options.serial
    if serial is not None:
        if connect == "csi":
            raise UsageError("--serial names a USB camera board: leave out --connect csi")
        if index is not None:
            raise UsageError("give --serial or --index, not both")
        connect = "usb"
    try:
        connect = connect or default_connect()
    except ValueError as error:
        raise UsageError(str(error)) from None
    return {"connect": connect, "index": index or 0, "serial": serial}


class CameraArgumentParser(OneLineParser):
    """An argument parser that takes the camera options (add_camera_options) besides a program's
    own; parse_args() refuses, in one line, a combination that names no one camera and puts
    Camera's keyword arguments for the one named in ``.camera``::

        options = quorvex.CameraArgumentParser(description="...").parse_args()
        with quorvex.Camera(**options.camera) as camera:
            ...
    """

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        add_camera_options(self)

    def parse_args(self, args: Optional[Sequence[str]] = None,  # type: ignore[override]
                   namespace: Optional[argparse.Namespace] = None) -> argparse.Namespace:
        options = super().parse_args(args, namespace)
        try:
            options.camera = camera_arguments(options)
        except UsageError as error:
            self.error(str(error))
        return options
