"""The quorvex command: list, capture, view cameras, and run programs on the virtual camera."""
from __future__ import annotations

import argparse
import os
import sys
import time
from typing import List, Optional

import numpy as np

from . import Camera, CameraError, __version__, colorize, list_devices, point_cloud, write_ply
from . import recording

MIN_AMPLITUDE = 100.0  # weaker pixels carry too little signal for a trustworthy depth


def _camera(options: argparse.Namespace, output: str = "depth") -> Camera:
    return Camera(connect=options.connect, output=output, index=options.index,
                  config=options.config, frequency=options.frequency)


def _list(options: argparse.Namespace) -> int:
    devices = list_devices()
    for device in devices:
        print(device)
    if not devices:
        print("no camera found (without hardware: quorvex virtual -m quorvex list)")
    return 0 if devices else 1


def _capture(options: argparse.Namespace) -> int:
    extension = os.path.splitext(options.out)[1].lower()
    if extension not in (".npz", ".png", ".ply"):
        raise SystemExit(f"--out must end in .npz, .png or .ply, not {options.out!r}")
    depths, amplitudes, stamps, indices = [], [], [], []
    with _camera(options) as camera:
        for frame in camera.frames(timeout_ms=options.timeout, count=options.frames):
            depths.append(frame.depth.copy())
            amplitudes.append(frame.amplitude.copy())
            stamps.append(frame.timestamp)
            indices.append(frame.index)
    depth, amplitude = depths[-1], amplitudes[-1]
    valid = amplitude >= MIN_AMPLITUDE
    if extension == ".npz":
        np.savez_compressed(options.out, depth=np.stack(depths), amplitude=np.stack(amplitudes),
                            timestamp=np.array(stamps), index=np.array(indices))
    elif extension == ".png":
        from PIL import Image
        Image.fromarray(colorize(depth, valid=valid)).save(options.out)
    else:
        write_ply(options.out, point_cloud(depth, valid=valid))
    print(f"{len(depths)} frames from {camera!r} saved to {options.out}")
    return 0


def _record(options: argparse.Namespace) -> int:
    written = recording.record(options.out, options.frames, _camera(options, output="raw"),
                               timeout_ms=options.timeout)
    print(f"{len(written.raw)} groups recorded to {options.out}")
    return 0


def _view(options: argparse.Namespace) -> int:
    import cv2  # only the live view needs OpenCV

    window = "quorvex"
    shown = 0
    began = time.monotonic()
    with _camera(options) as camera:
        for frame in camera.frames(timeout_ms=options.timeout, count=options.frames):
            valid = frame.amplitude >= MIN_AMPLITUDE
            picture = cv2.cvtColor(colorize(frame.depth, options.near, options.far, valid),
                                   cv2.COLOR_RGB2BGR)
            picture = cv2.resize(picture, None, fx=options.scale, fy=options.scale,
                                 interpolation=cv2.INTER_NEAREST)
            shown += 1
            rate = (shown - 1) / max(time.monotonic() - began, 1e-6)
            cv2.putText(picture, f"{rate:.1f} fps  #{frame.index}", (8, 24),
                        cv2.FONT_HERSHEY_SIMPLEX, 0.7, (255, 255, 255), 2)
            cv2.imshow(window, picture)
            if options.screenshot:
                cv2.imwrite(options.screenshot, picture)
            if cv2.waitKey(1) & 0xFF in (ord("q"), 27):
                break
    cv2.destroyAllWindows()
    return 0


def _virtual(arguments: List[str]) -> int:
    from . import virtual  # the launcher needs the emulator module, which nothing else does

    sys.argv = ["quorvex virtual"] + arguments
    virtual.main()
    return 0


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="quorvex", description=__doc__.split("\n")[0])
    parser.add_argument("--version", action="version", version=f"quorvex {__version__}")
    commands = parser.add_subparsers(dest="command", required=True)

    def with_camera(sub: argparse.ArgumentParser) -> None:
        sub.add_argument("--connect", choices=["csi", "usb"], default="csi")
        sub.add_argument("--index", type=int, default=0,
                         help="N of /dev/videoN (csi) or of the USB board (usb)")
        sub.add_argument("--config", help="configuration file of a USB camera")
        sub.add_argument("--frequency", type=float, default=37.5e6,
                         help="modulation frequency in Hz that the configuration programs")
        sub.add_argument("--timeout", type=int, default=2000,
                         help="milliseconds to wait for each frame (0 to 32767)")

    listing = commands.add_parser("list", help="list the cameras of this machine")
    listing.set_defaults(run=_list)

    capture = commands.add_parser("capture", help="capture frames to .npz, .png or .ply")
    with_camera(capture)
    capture.add_argument("--frames", type=int, default=1)
    capture.add_argument("--out", default="depth.png",
                         help="file to write: .npz (every frame), .png or .ply (the last one)")
    capture.set_defaults(run=_capture)

    record = commands.add_parser("record", help="record raw phase groups to a .npz file")
    with_camera(record)
    record.add_argument("--frames", type=int, default=30)
    record.add_argument("--out", default="recording.npz")
    record.set_defaults(run=_record)

    view = commands.add_parser("view", help="live colour-mapped depth in a window (q quits)")
    with_camera(view)
    view.add_argument("--frames", type=int, help="stop after this many frames")
    view.add_argument("--near", type=float, help="metres shown as the nearest colour")
    view.add_argument("--far", type=float, help="metres shown as the farthest colour")
    view.add_argument("--scale", type=int, default=3, help="window pixels per camera pixel")
    view.add_argument("--screenshot", help="also save each shown picture to this file")
    view.set_defaults(run=_view)

    virtual = commands.add_parser(
        "virtual", help="run a program against the virtual camera",
        description="Runs a program (a .py file, or 'quorvex ...') against the virtual camera; "
                    "options before the program are the launcher's (--board, --scene, --fps).")
    virtual.add_argument("arguments", nargs=argparse.REMAINDER)

    replay = commands.add_parser(
        "replay", help="run a program on a recording played by the virtual camera",
        description="quorvex replay FILE program.py [args] | -m module [args]")
    replay.add_argument("file")
    replay.add_argument("arguments", nargs=argparse.REMAINDER)
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    # Everything after "virtual" belongs to the launcher and the program it runs; "replay FILE"
    # is the launcher replaying a recording.
    if argv[:1] == ["virtual"] and argv[1:2] not in (["-h"], ["--help"]):
        return _virtual(argv[1:])
    if argv[:1] == ["replay"] and len(argv) > 2:
        return _virtual(["--replay"] + argv[1:])
    options = _parser().parse_args(argv)
    try:
        return options.run(options)
    except CameraError as error:
        print(f"quorvex: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
