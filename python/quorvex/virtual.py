"""Runs a Python program against a virtual ToF camera, on CSI or on USB.

    quorvex virtual [--board B] [--scene S] [--noise L] [--fps N] program.py [args...]
    quorvex virtual [--board B] [--scene S] [--noise L] [--fps N] -m module [args...]
    quorvex virtual [--board B] [--scene S] [--noise L] [--fps N] quorvex COMMAND [args...]
    quorvex virtual [--board B] [--fps N] --replay recording.npz program.py [args...]
    quorvex virtual --usb [--boards N] [--usb3] [--scene S] [--noise L] [--fps N] program.py ...

(python3 -m quorvex.virtual, or the build's lib/quorvex_virtual.py, take the same arguments.)
The program "quorvex" is the quorvex command itself. Everything after the program or -m module
is the program's, as python passes it on. The program's cameras that name no connection open
the virtual one: the launcher sets QUORVEX_CONNECT to usb (with --usb) or csi.

CSI: serves /dev/video0 and the device-tree model of board B from the preload library
libquorvex_v4l2.so (found beside the package; the program is started again under it when
needed), with the camera looking at scene S, then runs the program as __main__.
With --noise the sensor is a real one's model (photon and read noise, ambient light, pixels
that see two surfaces at an edge, clipping samples) at that level; off (the default) gives
noise-free depth.
start_csi_camera() does the same inside a process that already runs under the library.

USB: plugs N emulated camera boards into a umockdev testbed (the program is started again
under libumockdev-preload.so.0 when needed); the board at USB index i looks at the i-th scene
counted from S. start_usb_cameras() does the same inside a process under that library.
Recordings replay on the CSI camera only: a board streams whether or not it is read, so
its frames could not be matched to the recorded groups' numbers and times.
"""
import argparse
import atexit
import importlib.util
import logging
import os
import runpy
import sys
import threading

import numpy as np

import QuorvexEmulator as emulator
from QuorvexEmulator import LineLayout

from . import playback, recording
from .camera import HEIGHT, WIDTH
from .camera_options import CONNECT_VARIABLE
from .cloud import DEFAULT_INTRINSICS, ray_lengths
from .usage import OneLineParser, whole_number

# The package sits beside the module and the shared libraries (build tree, wheel).
LIB_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRELOAD_LIBRARY = os.path.join(LIB_DIR, "libquorvex_v4l2.so")

# Board name: (device-tree model text, capture line layout, sample bit shift).
BOARDS = {
    "jetson-nano": ("NVIDIA Jetson Nano Developer Kit", LineLayout.PADDED_LINES, 0),
    "jetson-xavier-nx": ("NVIDIA Jetson Xavier NX Developer Kit", LineLayout.XAVIER_GROUPS, 4),
    "raspberry-pi": ("Raspberry Pi 4 Model B Rev 1.4", LineLayout.PLAIN, 0),
}


def wall_scene(distance=2.0, amplitude=8000.0):
    """A flat wall facing the camera at that distance, seen through the camera's pinhole model:
    each pixel measures the length of its ray to the wall (its point cloud is a plane)."""
    depth = (distance * ray_lengths((HEIGHT, WIDTH), DEFAULT_INTRINSICS)).astype(np.float32)
    return depth, np.full((HEIGHT, WIDTH), amplitude, np.float32)


SCENES = {
    "plane": lambda: emulator.plane_scene(1.5, 2000.0),
    "wall": wall_scene,
    "ramp": lambda: emulator.ramp_scene(0.3, 3.8),
    "box": emulator.box_scene,
}


# Scenes whose pixels may straddle an edge: their maps across each pixel's area, (720, 960).
FINE_SCENES = {"box": lambda: emulator.box_scene(fine=True)[2:]}
NOISE_LEVELS = ("off", "low", "realistic", "high")
DEFAULT_FREQUENCY = 37.5e6


def start_csi_camera(board="raspberry-pi", scene="box", index=0, groups_per_second=30,
                     frequency=DEFAULT_FREQUENCY, replay=None, noise="off", seed=0):
    """Serves the board's model text and /dev/video<index> looking at the scene (a name of
    SCENES or a (depth, amplitude) pair) through the sensor model of the noise level
    (NOISE_LEVELS; the noise is the same for the same seed), or replaying the groups of a
    recording (a file or a loaded Recording); the node exists while the returned object
    lives."""
    if not emulator.interposed():
        raise RuntimeError("the virtual camera needs LD_PRELOAD=" + PRELOAD_LIBRARY)
    model, layout, bit_shift = BOARDS[board]
    emulator.serve_board_model(model)
    camera = emulator.VirtualCsiCamera(index, layout, groups_per_second, PHASE_GAP_US)
    played = None
    if replay is not None:
        played = replay if isinstance(replay, recording.Recording) else recording.load(replay)
        _feed(camera, played, bit_shift)
    elif frequency == DEFAULT_FREQUENCY:
        # The node encodes the scene itself, as its Range and Exposure controls make it.
        camera.show_scene(*scene_maps(scene), bit_shift, noise, seed, scene_fine(scene))
    else:
        camera.set_phases(scene_phases(scene, frequency, bit_shift, noise, seed))
    playback.serve(index, played)
    return camera


# Groups of a replayed recording held ahead of the frames: the memory a replay takes,
# whatever the recording's length.
FED_AHEAD = 4
_feeders: list = []  # (inlet, thread) of each replay started


def _feed(camera, played, bit_shift):
    """Hands the recorded groups to the camera a few at a time, as its frames ask for them,
    from a thread that reads them from the file and ends when the camera goes."""
    inlet = camera.feed_phases(len(played.index), FED_AHEAD)
    feeder = threading.Thread(target=_read_groups, args=(inlet, played.raw, bit_shift),
                              name="replay-feeder", daemon=True)
    _feeders[:] = [(i, t) for i, t in _feeders if t.is_alive()] + [(inlet, feeder)]
    feeder.start()


def _read_groups(inlet, groups, bit_shift):
    try:
        while (group := inlet.wanted()) is not None:
            inlet.put(group, recording.phase_words(groups[group], bit_shift))
    except ValueError as error:  # a group the file no longer holds whole
        logging.getLogger("quorvex").error("the replay stops: %s", error)
        inlet.end()


@atexit.register
def _end_feeders():
    """A feeder still waiting at exit ends before the interpreter does."""
    for inlet, feeder in _feeders:
        inlet.end()
        feeder.join(timeout=1)


PHASE_GAP_US = 1500
# Four phase frames PHASE_GAP_US apart must fit one frame period.
MAX_GROUPS_PER_SECOND = 1000000 // (4 * PHASE_GAP_US)


# A rate the virtual camera can produce, or a clear error.
groups_per_second = whole_number(1, MAX_GROUPS_PER_SECOND, " groups per second")


UMOCKDEV_PRELOAD = "libumockdev-preload.so.0"


def under_umockdev():
    return UMOCKDEV_PRELOAD in os.environ.get("LD_PRELOAD", "")


def scene_maps(scene):
    """The depth and amplitude maps of a scene (a name of SCENES or a (depth, amplitude) pair)."""
    return SCENES[scene]() if isinstance(scene, str) else scene


def scene_fine(scene):
    """The fine depth and amplitude maps of a named scene that has edges, else None."""
    return FINE_SCENES[scene]() if isinstance(scene, str) and scene in FINE_SCENES else None


def scene_phases(scene, frequency=DEFAULT_FREQUENCY, bit_shift=0, noise="off", seed=0):
    """The raw phase images the sensor delivers looking at a scene (a name of SCENES or a
    (depth, amplitude) pair): one group of four without noise, the sensor model's groups with
    it."""
    return emulator.encode_phases(*scene_maps(scene), frequency, bit_shift, noise, seed,
                                  scene_fine(scene))


def scene_truth(scene="box", frequency=DEFAULT_FREQUENCY, noise="off", exposure_scale=1.0):
    """What a perfect camera would measure of a scene (a name of SCENES or a (depth,
    amplitude) pair): a dict of (180, 240) arrays, "depth" (metres, at each pixel's centre),
    "valid" (one surface fills the pixel, its samples do not clip at that noise level's
    ambient light and exposure, and it lies within the unambiguous range c / 2f), "nearest"
    and "farthest" (the surfaces within each pixel's area)."""
    return emulator.scene_truth(*scene_maps(scene), frequency, noise, scene_fine(scene),
                                exposure_scale)


def start_usb_cameras(scenes=("box",), usb3=False, super_speed=False, groups_per_second=30,
                      frequency=DEFAULT_FREQUENCY, noise="off", seed=0):
    """Plugs one ToF camera board per scene; the board of scenes[i] is USB camera index i and
    has the serial number QRVX-0000-000<i+1>. usb3 and super_speed are one value for every
    board or a list with one per scene, so USB 2 and USB 3 boards can be mixed:
    start_usb_cameras(["box", "plane"], usb3=[False, True], super_speed=[False, True]).
    The sensors show their scenes through the sensor model of the noise level (board i with
    seed + i). Returns (testbed, boards): the boards stay plugged in while the testbed object
    lives."""
    if not under_umockdev():
        raise RuntimeError("the virtual USB cameras need LD_PRELOAD=" + UMOCKDEV_PRELOAD)

    def per_board(value):
        values = list(value) if isinstance(value, (list, tuple)) else [value] * len(scenes)
        if len(values) != len(scenes):
            raise ValueError(f"{len(values)} values for {len(scenes)} boards")
        return values

    usb3, super_speed = per_board(usb3), per_board(super_speed)
    testbed = emulator.VirtualUsbCameras()
    boards = [None] * len(scenes)
    # The driver numbers boards in the order they were plugged in.
    for index in range(len(scenes)):
        board = dict(serial="QRVX0000%04d0000" % (index + 1), usb3=usb3[index],
                     super_speed=super_speed[index], groups_per_second=groups_per_second)
        if frequency == DEFAULT_FREQUENCY:
            # The board's range registers switch the modulation its sensor sees the scene at.
            boards[index] = testbed.plug_scene(*scene_maps(scenes[index]), **board,
                                               noise=noise, seed=seed + index,
                                               fine=scene_fine(scenes[index]))
        else:
            boards[index] = testbed.plug(
                scene_phases(scenes[index], frequency, 0, noise, seed + index), **board)
    return testbed, boards


def run_under(preload, loaded, arguments):
    """Starts the launcher again with these arguments and the library preloaded, unless it is
    loaded. The package's directory leads the module path, so that the same package runs
    again."""
    if loaded:
        return
    libraries = " ".join(filter(None, [preload, os.environ.get("LD_PRELOAD")]))
    path = os.pathsep.join(filter(None, [LIB_DIR, os.environ.get("PYTHONPATH")]))
    os.execve(sys.executable, [sys.executable, "-m", "quorvex.virtual"] + arguments,
              dict(os.environ, LD_PRELOAD=libraries, PYTHONPATH=path))


def _parser(prog):
    parser = OneLineParser(
        prog=prog, allow_abbrev=False, description=__doc__.split("\n\n")[0],
        usage=f"{prog} [options] program.py | -m module | quorvex COMMAND [arguments]",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=f"boards (--board): {', '.join(sorted(BOARDS))}\n"
               f"scenes (--scene): {', '.join(sorted(SCENES))}\n"
               "The program may be a Python file, -m module, or quorvex (the quorvex command).")
    parser.add_argument("--board", choices=sorted(BOARDS),
                        help="host board of the CSI camera: its line layout and device-tree "
                             "model (default raspberry-pi; CSI only)")
    parser.add_argument("--scene", choices=sorted(SCENES),
                        help="what the camera looks at (default box)")
    parser.add_argument("--noise", choices=NOISE_LEVELS, default="off",
                        help="the sensor's noise, ambient light, mixed pixels at edges and "
                             "saturation, as a real sensor's (default off: exact depth)")
    parser.add_argument("--seed", type=whole_number(0), default=0,
                        help="the noise's seed: the same seed gives the same frames (default 0)")
    parser.add_argument("--fps", type=groups_per_second, default=30,
                        help="groups of four phase frames a second "
                             f"(1 to {MAX_GROUPS_PER_SECOND}, default 30)")
    parser.add_argument("--replay", metavar="FILE",
                        help="play a recording (quorvex record) once instead of a scene; CSI only")
    parser.add_argument("--usb", action="store_true", help="USB camera boards instead of CSI")
    parser.add_argument("--boards", type=whole_number(1),
                        help="USB boards to plug in (default 1; with --usb)")
    parser.add_argument("--also-csi", action="store_true",
                        help="a CSI camera at /dev/video0 beside the USB boards (with --usb)")
    parser.add_argument("--usb3", action="store_true",
                        help="USB 3 boards on a SuperSpeed link (payload-header stream; "
                             "with --usb)")
    parser.add_argument("--debug", action="store_true",
                        help="show the package's log, debug messages too, on standard error")
    parser.add_argument("-m", dest="module", help="run a module as __main__, as python -m does: "
                                                  "what follows is the module's")
    parser.add_argument("program", nargs="?", help="a Python program file, or quorvex: what "
                                                   "follows is the program's")
    return parser


def _refuse_what_would_be_ignored(parser, options):
    if options.usb and options.replay is not None:
        parser.error("--replay plays a recording through the virtual CSI camera only: "
                     "leave out --usb")
    if options.usb and options.board is not None:
        parser.error("--board sets the host board of a CSI camera, which USB boards do not "
                     "use: leave it out with --usb")
    if not options.usb and (options.boards is not None or options.usb3 or options.also_csi):
        given = ("--boards" if options.boards is not None
                 else "--usb3" if options.usb3 else "--also-csi")
        parser.error(f"{given} is for USB boards: add --usb")
    if options.replay is not None and options.scene is not None:
        parser.error("--scene and --replay exclude each other: the recording is the scene")
    if options.replay is not None and options.noise != "off":
        parser.error("--noise and --replay exclude each other: the recording has its own")


def _why_not_runnable(name):
    """None when the module can run as __main__, else why not."""
    try:
        spec = importlib.util.find_spec(name)
        if spec is not None and spec.submodule_search_locations is not None:
            # A package runs its __main__.
            if importlib.util.find_spec(name + ".__main__") is None:
                return f"the package {name!r} has no __main__ module to run"
    except (ImportError, ValueError):
        spec = None
    return None if spec is not None else f"no module named {name!r}"


def split_program(parser, arguments):
    """The launcher's own arguments, and the program's: everything from -m MODULE or the
    program's name on belongs to the program, as python -m passes it on."""
    values = {option for action in parser._actions if action.nargs != 0
              for option in action.option_strings}
    at = 0
    while at < len(arguments):
        argument = arguments[at]
        if argument == "-m" or (argument.startswith("-m") and not argument.startswith("--")):
            module = argument[2:] or (arguments[at + 1] if at + 1 < len(arguments) else None)
            if module is None:
                parser.error("-m needs the name of a module")
            return arguments[:at] + ["-m", module], arguments[at + (1 if argument[2:] else 2):]
        if not argument.startswith("-"):
            return arguments[:at + 1], arguments[at + 1:]
        at += 2 if argument in values else 1
    return arguments, []


def main(argv=None, prog="quorvex virtual"):
    arguments = sys.argv[1:] if argv is None else list(argv)
    parser = _parser(prog)
    own, program_arguments = split_program(parser, arguments)
    options = parser.parse_args(own)
    options.arguments = program_arguments
    if options.debug:
        logging.basicConfig(format="%(name)s: %(levelname)s: %(message)s")
        logging.getLogger("quorvex").setLevel(logging.DEBUG)
    if options.module is None and options.program == "quorvex":
        options.module, options.program = "quorvex", None
    if options.module is None and options.program is None:
        parser.error("give a program file, -m module or quorvex COMMAND")
    if options.module is None and not os.path.isfile(options.program):
        parser.error(f"no such program: {options.program}")
    unrunnable = options.module is not None and _why_not_runnable(options.module)
    if unrunnable:
        parser.error(unrunnable)
    _refuse_what_would_be_ignored(parser, options)
    played = None
    if options.replay is not None:
        if not os.path.lexists(options.replay):
            parser.error(f"no such recording: {options.replay}")
        try:
            played = recording.load(options.replay)
        except ValueError as error:
            parser.error(str(error))
    if options.usb:
        run_under(UMOCKDEV_PRELOAD, under_umockdev(), arguments)
        if options.also_csi:
            run_under(PRELOAD_LIBRARY, emulator.interposed(), arguments)
        names = sorted(SCENES)
        first = names.index(options.scene or "box")
        scenes = [names[(first + i) % len(names)] for i in range(options.boards or 1)]
        hardware = start_usb_cameras(scenes, options.usb3, options.usb3, options.fps,
                                     noise=options.noise, seed=options.seed)
        if options.also_csi:
            hardware = (hardware, start_csi_camera("raspberry-pi", options.scene or "box",
                                                   groups_per_second=options.fps,
                                                   noise=options.noise, seed=options.seed))
    else:
        run_under(PRELOAD_LIBRARY, emulator.interposed(), arguments)
        hardware = start_csi_camera(options.board or "raspberry-pi", options.scene or "box",
                                    groups_per_second=options.fps, replay=played,
                                    noise=options.noise, seed=options.seed)
    # The program's cameras open the virtual one when they name no connection.
    os.environ[CONNECT_VARIABLE] = "usb" if options.usb else "csi"
    try:
        if options.module is not None:
            sys.argv = [options.module] + options.arguments
            runpy.run_module(options.module, run_name="__main__", alter_sys=True)
        else:
            sys.argv = [options.program] + options.arguments
            sys.path.insert(0, os.path.dirname(os.path.abspath(options.program)))
            runpy.run_path(options.program, run_name="__main__")
    finally:
        # However the program ends (a stop signal too), the virtual hardware goes with it,
        # and with the USB boards the testbed's directory.
        del hardware


if __name__ == "__main__":
    main()
