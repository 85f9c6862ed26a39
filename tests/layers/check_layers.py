#!/usr/bin/python3
"""Checks that every #include "..." between the tree's rooms points down a layer or sideways
into a room the table allows, so that the layering the README draws stays true.

    check_layers.py SOURCE_DIR

Exit status 0 when every include is allowed; otherwise each offending line is printed.
"""
import pathlib
import re
import sys

# Each room and the rooms (or single headers) its files may include, besides its own.
ALLOWED = {
    "base": [],
    # Each shipped library keeps its own message channel, built on base's sink.
    "config_parser": ["base/message_sink.h"],
    # The driver runs a configuration file's controls, kept in the parser's type.
    "usbcam": ["config_parser/config_parser.h", "base/message_sink.h"],
    "camera/depth": ["base"],
    # The depth filters stand alone: plain loops over float images.
    "camera/filters": [],
    "camera": ["base", "camera/depth", "camera/filters"],
    "camera/csi": ["base", "camera", "camera/depth"],
    "camera/usb": ["base", "camera", "camera/depth", "usbcam", "config_parser"],
    # The composition root: the product's sensors joined to the camera.
    "camera/sensor_factory": ["base", "camera", "camera/csi", "camera/usb"],
    # ROS 2 over DDS stands on the camera core: it only listens to the capture thread.
    "ros": ["base", "camera"],
    # The module also lists the USB boards and routes the USB libraries' messages.
    "python": ["base", "camera", "camera/depth", "camera/filters", "camera/sensor_factory",
               "camera/usb/usb_library.h", "ros"],
    # The emulator stands beside the product: it may read the facts the product publishes,
    # never the product's code.
    "emulator": ["base", "usbcam/board_protocol.h", "usbcam/request_direction.h",
                 "camera/csi/range_control.h", "camera/usb/range_presets.h",
                 "camera/depth/depth_parameters.h"],
    "tools": ["base", "camera/usb", "usbcam", "config_parser", "emulator"],
}
ROOMS = sorted(ALLOWED, key=len, reverse=True)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def room_of(path):
    """The most specific room a path lies in, or None outside the rooms."""
    if path.startswith("camera/sensor_factory."):
        return "camera/sensor_factory"
    for room in ROOMS:
        if path.startswith(room + "/"):
            return room
    return None


def allowed(source_room, target):
    target_room = room_of(target)
    if target_room is None or target_room == source_room:
        return True
    return any(target == entry or target_room == entry for entry in ALLOWED[source_room])


def main(root):
    root = pathlib.Path(root)
    bad = []
    for path in sorted(root.rglob("*")):
        relative = path.relative_to(root).as_posix()
        if path.suffix not in (".h", ".cpp") or relative.startswith(("build", ".")):
            continue
        source_room = room_of(relative)
        if source_room is None:
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and not allowed(source_room, match.group(1)):
                bad.append(f"{relative}:{number}: {source_room} includes {match.group(1)}")
    for line in bad:
        print(line)
    print(f"{len(bad)} include(s) against the layering" if bad else "layering holds")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
