"""The quorvex command: list, capture, view cameras, set their controls, publish them on ROS, and
run programs on the virtual camera.

Every mistake is told in one line on standard error: exit status 2 for a command line that
cannot work, 1 for a camera (or machine, or disk) that cannot, 128 + the signal's number when
a signal stops it: 130 after Ctrl-C (SIGINT), 143 after SIGTERM, 129 after SIGHUP; capture
and record keep what they took before the stop. --debug shows the traceback and the package's
log instead.
"""
from __future__ import annotations

import argparse
import io
import logging
import os
import sys
import time
from typing import Any, Callable, List, Optional, Tuple, TypeVar

import numpy as np

from . import Camera, CameraError, Frame, __version__, colorize, point_cloud, write_ply
from . import filters, recording, ros_topics
from .camera import DEFAULT_FREQUENCY, RANGE_FREQUENCIES
from .camera_options import add_camera_options, camera_arguments
from .devices import list_devices
from .display import display_problem
from .stop_signals import Interrupted, held, status_of
from .usage import (OneLineParser, UsageError, check_input, check_output, finite_number,
                    whole_number)
from .whole_file import WriteFailed, replacing

MIN_AMPLITUDE = 100.0  # weaker pixels carry too little signal for a trustworthy depth
CAPTURE_SUFFIXES = (".npz", ".png", ".ply")
# A recording is version 2 whatever its name ends in; .npz still names one, as it did.
RECORDING_SUFFIXES = (".qvr", ".npz")
PICTURE_SUFFIXES = (".png", ".jpg", ".jpeg", ".bmp")

Kept = TypeVar("Kept")


class Stopped(Exception):
    """The command ended before its work was done; the message says what was kept."""

    def __init__(self, message: str, status: int):
        super().__init__(message)
        self.status = status


def _camera(options: argparse.Namespace, output: str = "depth") -> Camera:
    chosen = camera_arguments(options)
    options.connect, options.index = chosen["connect"], chosen["index"]
    if options.config is not None and options.connect != "usb":
        raise UsageError("--config describes a USB camera: add --connect usb")
    if options.config is not None:
        check_input(options.config, "--config")
    if (options.frequency is not None and options.config is None
            and options.frequency not in RANGE_FREQUENCIES.values()):
        raise UsageError(f"--frequency {options.frequency:g}: without --config the modulation "
                         "frequency is 37.5e6 (measuring up to 4 m) or 75e6 (up to 2 m)")
    # Raw output has no depth to filter: a recording keeps the chain's name instead.
    chain = getattr(options, "filter", None) if output == "depth" else None
    return Camera(connect=options.connect, output=output, index=options.index,
                  config=options.config, frequency=options.frequency, serial=options.serial,
                  controls=dict(options.control), filters=chain,
                  reconnect=getattr(options, "reconnect", False))


def _filter_names(text: str) -> str:
    """--filter's NAME[,NAME...] (or default), checked: the text itself."""
    try:
        filters.parse(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None
    return text


def _setting(text: str) -> Tuple[str, int]:
    """NAME=VALUE of --control and --set: a control's name and a whole number."""
    name, equals, value = text.partition("=")
    if not equals or not name:
        raise argparse.ArgumentTypeError(f"not NAME=VALUE: {text!r}")
    try:
        return name, int(value, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{name}: not a whole number: {value!r}") from None


def _require(module: str, package: str, purpose: str) -> None:
    """Imports a module that only some outputs need, before any frame is taken."""
    try:
        __import__(module)
    except ImportError:
        raise Stopped(f"{purpose} needs {module}: install it (sudo apt-get install "
                      f"{package})", 1) from None


def _take(camera: Camera, options: argparse.Namespace,
          keep: Callable[[Frame], Kept]) -> Tuple[List[Kept], Optional[BaseException]]:
    """What keep() made of each frame, until the count is reached, the camera (or the file
    written) fails, a replayed recording ends or a stop signal comes; with the exception that
    ended it early."""
    kept: List[Kept] = []
    try:
        with camera:
            for frame in camera.frames(timeout_ms=options.timeout, count=options.frames):
                kept.append(keep(frame))
    except (CameraError, KeyboardInterrupt) as stop:
        return kept, stop
    return kept, None


def _save(kept: list, stop: Optional[BaseException], options: argparse.Namespace, what: str,
          save: Callable[[], str]) -> str:
    """Saves what was taken, which no stop signal cuts short, and returns where it went. Raises
    Stopped, saying what was saved, when the taking ended early (a signal during the save too);
    says so on stderr when a replayed recording had fewer groups than asked for."""
    if isinstance(stop, WriteFailed):
        raise Stopped(str(stop), 1) from stop
    saved = ""
    if kept:
        with held() as caught:
            try:
                saved = save()
            except WriteFailed as failed:
                raise Stopped(f"{failed}: {_counted(len(kept), what)} not saved", 1) from failed
        if caught and stop is None:
            stop = Interrupted(caught[0])
    told = f"{_counted(len(kept), what)} saved to {saved}" if kept else f"no {what}s saved"
    if isinstance(stop, KeyboardInterrupt):
        raise Stopped(f"interrupted: {told}", status_of(stop))
    if stop is not None:
        raise Stopped(f"{stop}: {told}" if kept else str(stop), 1) from stop
    if len(kept) < options.frames:
        print(f"quorvex {options.command}: the recording ended after {_counted(len(kept), 'group')}, not "
              f"{options.frames}: {told}", file=sys.stderr)
    return saved


def _counted(count: int, noun: str) -> str:
    """1 frame, 2 frames."""
    return f"{count} {noun}" + ("" if count == 1 else "s")


def _numbered(path: str, count: int) -> List[str]:
    """path itself for one picture, path-1, path-2, ... (same width) for several."""
    if count == 1:
        return [path]
    stem, suffix = os.path.splitext(path)
    width = len(str(count))
    return [f"{stem}-{n:0{width}d}{suffix}" for n in range(1, count + 1)]


def _list(options: argparse.Namespace) -> int:
    devices = list_devices()
    if not devices:
        raise Stopped("no camera found (without hardware: quorvex virtual quorvex list)", 1)
    for device in devices:
        print(device)
    return 0


def _controls(options: argparse.Namespace) -> int:
    with _camera(options) as camera:
        for name, value in options.set:
            camera.set_control(name, value)
        print(f"{'control':<12} {'value':>8} {'default':>8} {'minimum':>8} {'maximum':>8} "
              f"{'step':>6}")
        for control in camera.controls.values():
            print(f"{control.name:<12} {control.value:>8} {control.default:>8} "
                  f"{control.minimum:>8} {control.maximum:>8} {control.step:>6}")
        # The unambiguous range c / 2f, with the light speed of the camera's depth arithmetic.
        print(f"modulation {camera.frequency / 1e6:g} MHz: depth up to "
              f"{3e8 / (2 * camera.frequency):.2f} m")
    return 0


def _capture(options: argparse.Namespace) -> int:
    check_output(options.out, CAPTURE_SUFFIXES, "--out")
    extension = os.path.splitext(options.out)[1].lower()
    if extension == ".png":
        _require("matplotlib", "python3-matplotlib", "a .png picture")
        _require("PIL", "python3-pil", "a .png picture")
    camera = _camera(options)
    frames, stop = _take(camera, options, lambda frame: (
        frame.depth.copy(), frame.amplitude.copy(), frame.timestamp, frame.index))

    def save() -> str:
        depths, amplitudes, stamps, indices = (np.array(column) for column in zip(*frames))
        if extension == ".npz":
            # Made whole in memory first: numpy leaves an archive it could not write open.
            archive = io.BytesIO()
            np.savez_compressed(archive, depth=depths, amplitude=amplitudes, timestamp=stamps,
                                index=indices)
            with replacing(options.out) as partial, open(partial, "wb") as out:
                out.write(archive.getbuffer())
            return options.out
        paths = _numbered(options.out, len(frames))
        for path, depth, amplitude in zip(paths, depths, amplitudes):
            valid = amplitude >= MIN_AMPLITUDE
            with replacing(path) as partial:
                if extension == ".png":
                    from PIL import Image
                    Image.fromarray(colorize(depth, valid=valid)).save(partial, format="PNG")
                else:
                    write_ply(partial, point_cloud(depth, valid=valid))
        return paths[0] if len(paths) == 1 else f"{paths[0]} ... {paths[-1]}"

    saved = _save(frames, stop, options, "frame", save)
    print(f"{_counted(len(frames), 'frame')} from {camera!r} saved to {saved}")
    return 0


def _record(options: argparse.Namespace) -> int:
    check_output(options.out, RECORDING_SUFFIXES, "--out")
    camera = _camera(options, output="raw")
    # Each group goes to the file as it comes (recording.py says where, and why); the file is
    # begun with what the groups are measured with, asked of the camera while it runs.
    writer: List[recording.GroupWriter] = []

    def keep(frame: Frame) -> int:
        if not writer:
            writer.append(recording.GroupWriter(
                options.out, recording.settings(camera, options.filter or "")))
        writer[0].add(frame.raw, frame.timestamp, frame.index)
        return frame.index

    groups, stop = _take(camera, options, keep)
    if writer and not groups:
        writer[0].discard()  # stopped between beginning the file and its first group

    def save() -> str:
        writer[0].finish()
        return options.out

    _save(groups, stop, options, "group", save)
    print(f"{_counted(len(groups), 'group')} recorded to {options.out}")
    return 0


def _view(options: argparse.Namespace) -> int:
    if options.near is not None and options.far is not None and options.near > options.far:
        raise UsageError(f"--near {options.near} is beyond --far {options.far}: give near <= far")
    if options.screenshot is not None:
        check_output(options.screenshot, PICTURE_SUFFIXES, "--screenshot")
    camera = _camera(options)
    _require("cv2", "python3-opencv", "the live view")
    _require("matplotlib", "python3-matplotlib", "the live view")
    problem = display_problem()
    if problem is not None:
        raise Stopped(f"the live view {problem} (capture --out F.png saves a picture instead)", 1)
    import cv2

    window = "quorvex"
    shown = 0
    began = time.monotonic()
    # f switches the filters given with --filter off and on again.
    chain = camera.filters
    try:
        with camera:
            for frame in camera.frames(timeout_ms=options.timeout, count=options.frames):
                valid = frame.amplitude >= MIN_AMPLITUDE
                picture = cv2.cvtColor(colorize(frame.depth, options.near, options.far, valid),
                                       cv2.COLOR_RGB2BGR)
                picture = cv2.resize(picture, None, fx=options.scale, fy=options.scale,
                                     interpolation=cv2.INTER_NEAREST)
                shown += 1
                rate = (shown - 1) / max(time.monotonic() - began, 1e-6)
                shown_filters = ""
                if chain is not None:
                    shown_filters = "  filters " + ("on" if camera.filters else "off (f)")
                cv2.putText(picture, f"{rate:.1f} fps  #{frame.index}{shown_filters}", (8, 24),
                            cv2.FONT_HERSHEY_SIMPLEX, 0.7, (255, 255, 255), 2)
                cv2.imshow(window, picture)
                if options.screenshot:
                    cv2.imwrite(options.screenshot, picture)
                key = cv2.waitKey(1) & 0xFF
                if key in (ord("q"), 27):
                    break
                if key == ord("f") and chain is not None:
                    camera.set_filters(None if camera.filters else chain)
    except KeyboardInterrupt as stop:
        saved = options.screenshot if shown else None
        last = f", the last one saved to {saved}" if saved else ""
        raise Stopped(f"interrupted after {_counted(shown, 'frame')} shown{last}", status_of(stop)) from None
    finally:
        cv2.destroyAllWindows()
    return 0


def _ros1(options: argparse.Namespace) -> int:
    _require("rospy", "python3-rospy python3-sensor-msgs python3-tf2-msgs", "quorvex ros1")
    from . import ros1

    if options.namespace is not None:
        try:
            ros_topics.check_namespace(options.namespace)
        except ValueError as error:
            raise UsageError(str(error)) from None
    camera = _camera(options)
    ros1.check_master()
    with camera, ros1.Publisher(camera, options.namespace) as publisher:
        print(f"publishing {camera!r} under {publisher.namespace}/", flush=True)
        for frame in camera.frames(timeout_ms=options.timeout, count=options.frames):
            publisher.publish(frame)
    return 0


def _launch(arguments: List[str], prog: str) -> int:
    from . import virtual  # the launcher needs the emulator module, which nothing else does

    virtual.main(arguments, prog)
    return 0


def _parser() -> argparse.ArgumentParser:
    parser = OneLineParser(prog="quorvex", description=__doc__.split("\n\n")[0],
                           epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--version", action="version", version=f"quorvex {__version__}")
    parser.add_argument("--debug", action="store_true",
                        help="show tracebacks and the package's log instead of one line")
    commands = parser.add_subparsers(dest="command", required=True)

    def command(name: str, run: Callable[[argparse.Namespace], int], **kwargs: Any
                ) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, **kwargs)
        # The top level's --debug too: a default here would overwrite it.
        sub.add_argument("--debug", action="store_true", default=argparse.SUPPRESS,
                         help="show tracebacks and the package's log instead of one line")
        sub.set_defaults(run=run)
        return sub

    def camera_options(sub: argparse.ArgumentParser) -> None:
        add_camera_options(sub)
        sub.add_argument("--config", help="configuration file of a USB camera (--connect usb)")
        sub.add_argument("--frequency", type=finite_number(above=0),
                         help="modulation frequency in Hz: the one the --config file programs "
                              f"(default {DEFAULT_FREQUENCY:g}); without --config 37.5e6 "
                              "(up to 4 m) or 75e6 (up to 2 m)")
        sub.add_argument("--control", type=_setting, action="append", default=[],
                         metavar="NAME=VALUE",
                         help="set a control when the camera opens (repeatable; quorvex "
                              "controls lists them)")

    def with_camera(sub: argparse.ArgumentParser, frames_help: str, default: Optional[int]
                    ) -> None:
        camera_options(sub)
        sub.add_argument("--timeout", type=whole_number(-1, 32767, " ms"), default=2000,
                         help="milliseconds to wait for each frame (0 to 32767, -1 without "
                              "limit)")
        sub.add_argument("--frames", type=whole_number(1), default=default, help=frames_help)
        sub.add_argument("--filter", type=_filter_names, metavar="NAME[,NAME...]",
                         help="depth filters run on each frame, in order: "
                              f"{', '.join(filters.NAMES)}, or default "
                              f"({','.join(filters.DEFAULT)})")

    command("list", _list, help="list the cameras of this machine")

    controls = command("controls", _controls, help="list a camera's controls, or set them",
                       description="Lists the camera's controls with their values and ranges, "
                                   "after setting those given with --set.")
    camera_options(controls)
    controls.add_argument("--set", type=_setting, action="append", default=[],
                          metavar="NAME=VALUE", help="set a control first (repeatable)")

    capture = command("capture", _capture, help="capture frames to .npz, .png or .ply",
                      description="Captures frames to a file; Ctrl-C, SIGTERM or SIGHUP saves "
                                  "those taken so far.")
    with_camera(capture, "frames to capture (default 1)", 1)
    capture.add_argument("--out", default="depth.png",
                         help="file to write: .npz (every frame), .png or .ply (one file per "
                              "frame: F-1.png, F-2.png, ... for several)")

    record = command("record", _record, help="record raw phase groups to a file",
                     description="Records raw phase groups; Ctrl-C, SIGTERM or SIGHUP saves "
                                 "those taken so far.")
    with_camera(record, "groups to record (default 30)", 30)
    record.add_argument("--out", default="recording.qvr",
                        help="file to write (.qvr, or .npz as before: either way a version-2 "
                             "recording, which quorvex.load reads)")

    view = command("view", _view, help="live colour-mapped depth in a window (q quits, f "
                                         "switches --filter off and on)")
    with_camera(view, "stop after this many frames", None)
    view.add_argument("--near", type=finite_number(), help="metres shown as the nearest colour")
    view.add_argument("--far", type=finite_number(), help="metres shown as the farthest colour")
    view.add_argument("--scale", type=whole_number(1, 16), default=3,
                      help="window pixels per camera pixel (1 to 16)")
    view.add_argument("--screenshot", help="also save each shown picture to this file "
                                           f"({', '.join(PICTURE_SUFFIXES)})")

    ros1 = command("ros1", _ros1, help="publish the camera on a ROS 1 network (rospy)",
                   description="Publishes depth (z, 32FC1), amplitude, their camera info, an "
                               "organised point cloud and the optical frame's static transform "
                               "under the camera's namespace, until stopped (Ctrl-C, SIGTERM).")
    with_camera(ros1, "stop after this many frames", None)
    ros1.add_argument("--namespace", help="the topics' namespace (default from the serial "
                                          "number or node: quorvex_QRVX_0000_0001, "
                                          "quorvex_video0)")
    ros1.add_argument("--reconnect", action="store_true",
                      help="wait for an unplugged camera and go on when it is back")

    from .ros2_command import register  # the command lives in a module of its own
    register(command, camera_options, _filter_names, _camera)

    # Both run by _launched; their parsers list them, and replay's shows its help.
    commands.add_parser(
        "virtual", help="run a program against the virtual camera (quorvex virtual --help)",
        add_help=False)
    replay = command(
        "replay", lambda options: _launch(["--replay", options.file] + options.arguments,
                                          "quorvex replay"),
        help="run a program on a recording played by the virtual camera",
        usage="quorvex replay FILE program.py [args] | -m module [args] | quorvex COMMAND",
        description="Plays the recording's groups once through the virtual CSI camera: the "
                    "package's frames carry the recorded group numbers and times, and end "
                    "after the last group.")
    replay.add_argument("file", help="a recording made by quorvex record")
    replay.add_argument("arguments", nargs=argparse.REMAINDER,
                        help="the program and its arguments")
    return parser


def _log(debug: bool, command: str) -> None:
    """The command's own line says what went wrong, and its warnings say what it had to leave
    out or lost on the way; the package's whole log joins them with --debug."""
    package = logging.getLogger("quorvex")
    if debug:
        logging.basicConfig(format="%(name)s: %(levelname)s: %(message)s")
        package.setLevel(logging.DEBUG)
    if package.isEnabledFor(logging.DEBUG):  # here or by the launcher's --debug
        return
    shown = logging.StreamHandler(sys.stderr)
    shown.setLevel(logging.WARNING)
    shown.addFilter(_WarningsOnly())
    shown.setFormatter(logging.Formatter(f"quorvex {command}: %(message)s"))
    # A program that runs the command again (quorvex virtual quorvex ...) shows each once.
    for earlier in _SHOWN:
        package.removeHandler(earlier)
    _SHOWN[:] = [shown]
    package.addHandler(shown)


_SHOWN: List[logging.Handler] = []


class _WarningsOnly(logging.Filter):
    """Passes warnings, and errors that no exception reports: a configuration file's error
    is the reason of the camera's failure, which the command's one line gives."""

    def filter(self, record: logging.LogRecord) -> bool:
        return record.levelno == logging.WARNING or (
            record.levelno > logging.WARNING and record.name != "quorvex.config")


def _launched(argv: List[str]) -> Optional[int]:
    """Runs virtual and replay, whose arguments after the program belong to it, as python
    passes them on: the launcher parses its own. None for the other commands."""
    command = next((argument for argument in argv if argument != "--debug"), None)
    if command not in ("virtual", "replay"):
        return None
    at = argv.index(command)
    rest = argv[at + 1:]
    # A --debug before the command is the launcher's: it shows the log of whatever it runs.
    debug = ["--debug"] if at else []
    if command == "virtual":
        return _launch(debug + rest, "quorvex virtual")
    if rest[:1] == ["--debug"]:
        debug, rest = ["--debug"], rest[1:]
    if not rest or rest[0].startswith("-"):
        return None  # its parser tells what is missing, or shows its help
    if len(rest) == 1:
        raise UsageError(f"give the program to run on the recording: quorvex replay {rest[0]} "
                         "program.py | -m module | quorvex COMMAND")
    return _launch(debug + ["--replay", rest[0]] + rest[1:], "quorvex replay")


def main(argv: Optional[List[str]] = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    try:
        launched = _launched(argv)
    except UsageError as error:
        print(f"quorvex replay: {error}", file=sys.stderr)
        return 2
    if launched is not None:
        return launched
    options = _parser().parse_args(argv)
    _log(options.debug, options.command)
    try:
        return options.run(options)
    except UsageError as error:
        line, status = str(error), 2
    except Stopped as stopped:
        if options.debug and isinstance(stopped.__cause__, Exception):
            raise
        line, status = str(stopped), stopped.status
    except (KeyboardInterrupt, Exception) as error:
        if options.debug:
            raise
        line, status = _one_line(error)
    print(f"quorvex {options.command}: {line}", file=sys.stderr)
    return status


def _one_line(error: BaseException) -> Tuple[str, int]:
    if isinstance(error, KeyboardInterrupt):
        return "interrupted", status_of(error)
    if isinstance(error, CameraError):
        return str(error), 1
    return f"{type(error).__name__}: {error} (--debug shows where)", 1


if __name__ == "__main__":
    sys.exit(main())
