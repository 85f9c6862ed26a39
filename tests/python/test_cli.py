"""The quorvex command as a user types it: each mistake gets one line on standard error and the
right exit status, no traceback and no lost frames; Ctrl-C keeps what was captured; replays
carry the recorded numbers and times."""
import os
import re
import signal
import subprocess
import sys

import numpy as np
import pytest

from planes_recording import planes_recording
from quorvex import __version__, filters, recording
from recording_files import save_npz, save_npz_claiming

TELLING_CLI = os.path.join(os.path.dirname(__file__), "telling_cli.py")
CONFIG = os.path.join(os.path.dirname(__file__), "..", "..", "config",
                      "quorvex_tof_240x180.cfg")
# The camera core prints its own reason on standard error as well ("QuorvexCamera: ...") until
# its messages go to the package's log; the command's one line repeats that reason.
NATIVE_PREFIX = "QuorvexCamera: "
# No display: the view must say so rather than abort in Qt.
NO_DISPLAY = {name: value for name, value in os.environ.items()
              if name not in ("DISPLAY", "WAYLAND_DISPLAY")}


def quorvex(arguments, cwd, env=None):
    return subprocess.run([sys.executable, "-m", "quorvex"] + arguments, capture_output=True,
                          text=True, timeout=60, cwd=cwd, env=env)


def command_lines(stderr):
    return [line for line in stderr.splitlines() if not line.startswith(NATIVE_PREFIX)]


def assert_one_line(result, status, line):
    assert result.returncode == status, result.stderr
    lines = command_lines(result.stderr)
    assert len(lines) == 1 and lines[0].startswith(line), result.stderr
    assert "Traceback" not in result.stderr


@pytest.fixture
def workdir(tmp_path):
    """A directory with a recording, files that are not one, and nothing else."""
    recording.save(str(tmp_path / "rec.npz"),
                   planes_recording([1.0, 1.5, 2.0], [7, 8, 11], [50.0, 50.033, 50.1]))
    save_npz(str(tmp_path / "old.npz"))
    (tmp_path / "cut.npz").write_bytes((tmp_path / "old.npz").read_bytes()[:3000])
    (tmp_path / "text.npz").write_text("depth frames, I thought\n")
    (tmp_path / "empty.npz").write_bytes(b"")
    os.mkfifo(tmp_path / "pipe.npz")
    save_npz_claiming(str(tmp_path / "huge.npz"), (100000, 180, 960))
    np.savez(tmp_path / "capture.npz", depth=np.zeros((1, 180, 240), np.float32))
    (tmp_path / "folder.npz").mkdir()
    with open(CONFIG) as example:
        lines = example.read().splitlines(keepends=True)
    delay = next(n for n, line in enumerate(lines) if line.startswith("DELAY = "))
    (tmp_path / "baddelay.cfg").write_text("".join(lines[:delay] + ["DELAY = 20000\n"] +
                                                   lines[delay + 1:]))
    (tmp_path / "unknown.cfg").write_text("".join(lines[:delay + 1] + ["BOGUS_KEY = 3\n"] +
                                                  lines[delay + 1:]))
    (tmp_path / "args.py").write_text("import sys\nprint(sys.argv[1:])\n")
    (tmp_path / "connect.py").write_text(
        "import quorvex\nwith quorvex.Camera() as camera:\n    print(camera.connect)\n")
    return tmp_path


MISTAKES = [
    # Output files are checked before any frame is taken.
    (["virtual", "quorvex", "capture", "--out", "missing/a.png"], 2,
     "quorvex capture: --out missing/a.png: the directory missing does not exist"),
    (["virtual", "quorvex", "record", "--out", "missing/r.npz"], 2,
     "quorvex record: --out missing/r.npz: the directory missing does not exist"),
    (["virtual", "quorvex", "capture", "--out", "depth.txt"], 2,
     "quorvex capture: --out must end in .npz, .png, .ply, not 'depth.txt'"),
    (["virtual", "quorvex", "record", "--out", "rec.png"], 2,
     "quorvex record: --out must end in .qvr, .npz, not 'rec.png'"),
    (["virtual", "quorvex", "capture", "--out", "folder.npz"], 2,
     "quorvex capture: --out folder.npz is a directory"),
    (["virtual", "quorvex", "view", "--screenshot", "missing/v.png"], 2,
     "quorvex view: --screenshot missing/v.png: the directory missing does not exist"),
    (["virtual", "quorvex", "view", "--screenshot", "v.gif"], 2,
     "quorvex view: --screenshot must end in .png, .jpg, .jpeg, .bmp, not 'v.gif'"),
    # Counts, times, numbers.
    (["virtual", "quorvex", "capture", "--frames", "0"], 2,
     "quorvex capture: argument --frames: must be at least 1, not 0"),
    (["virtual", "quorvex", "capture", "--frames", "-2"], 2,
     "quorvex capture: argument --frames: must be at least 1, not -2"),
    (["virtual", "quorvex", "record", "--frames", "0"], 2,
     "quorvex record: argument --frames: must be at least 1, not 0"),
    (["virtual", "quorvex", "capture", "--frames", "many"], 2,
     "quorvex capture: argument --frames: not a whole number: 'many'"),
    (["virtual", "quorvex", "capture", "--timeout", "40000"], 2,
     "quorvex capture: argument --timeout: 40000 is outside -1 to 32767 ms"),
    (["virtual", "quorvex", "capture", "--index", "-1"], 2,
     "quorvex capture: argument --index: must be at least 0, not -1"),
    (["virtual", "quorvex", "capture", "--filter", "median3,nonsense"], 2,
     "quorvex capture: argument --filter: unknown depth filter 'nonsense' (known: default, "),
    (["virtual", "quorvex", "view", "--scale", "0"], 2,
     "quorvex view: argument --scale: 0 is outside 1 to 16"),
    (["virtual", "quorvex", "view", "--near", "3", "--far", "1"], 2,
     "quorvex view: --near 3.0 is beyond --far 1.0: give near <= far"),
    (["virtual", "quorvex", "view", "--far", "nan"], 2,
     "quorvex view: argument --far: not a finite number: 'nan'"),
    # Options that only mean something together.
    (["virtual", "quorvex", "capture", "--config", CONFIG], 2,
     "quorvex capture: --config describes a USB camera: add --connect usb"),
    (["virtual", "quorvex", "capture", "--connect", "usb", "--config", "missing.cfg"], 2,
     "quorvex capture: --config missing.cfg: no such file"),
    (["virtual", "quorvex", "capture", "--frequency", "20e6"], 2,
     "quorvex capture: --frequency 2e+07: without --config the modulation frequency is 37.5e6 "
     "(measuring up to 4 m) or 75e6 (up to 2 m)"),
    (["virtual", "quorvex", "capture", "--control", "Range"], 2,
     "quorvex capture: argument --control: not NAME=VALUE: 'Range'"),
    (["virtual", "quorvex", "controls", "--set", "Range=far"], 2,
     "quorvex controls: argument --set: Range: not a whole number: 'far'"),
    (["virtual", "quorvex", "controls", "--set", "Range=3"], 1,
     "quorvex controls: <quorvex.Camera /dev/video0 output=depth running>: Range goes from 2 "
     "to 4 in steps of 2, not 3"),
    (["virtual", "quorvex", "capture", "--control", "Gain=2"], 1,
     "quorvex capture: <quorvex.Camera /dev/video0 output=depth closed>: no control named "
     "'Gain'; /dev/video0 has Range, Exposure"),
    (["virtual", "quorvex", "capture", "--connect", "usb", "--config", CONFIG,
      "--frequency", "-5"], 2,
     "quorvex capture: argument --frequency: must be above 0, not -5"),
    (["virtual", "quorvex", "capture", "--connect", "csi", "--serial", "QRVX-0000-0001"], 2,
     "quorvex capture: --serial names a USB camera board: leave out --connect csi"),
    (["virtual", "quorvex", "capture", "--serial", "QRVX-0000-0001", "--index", "1"], 2,
     "quorvex capture: give --serial or --index, not both"),
    # The command and its programs.
    ([], 2, "quorvex: the following arguments are required: command"),
    (["shoot"], 2, "quorvex: argument command: invalid choice: 'shoot'"),
    (["replay", "rec.npz"], 2, "quorvex replay: give the program to run on the recording"),
    (["replay", "missing.npz", "quorvex", "list"], 2,
     "quorvex replay: no such recording: missing.npz"),
    (["replay", "cut.npz", "quorvex", "list"], 2,
     "quorvex replay: cut.npz is not a readable quorvex recording: File is not a zip file"),
    (["replay", "text.npz", "quorvex", "list"], 2,
     "quorvex replay: text.npz is not a readable quorvex recording"),
    (["replay", "capture.npz", "quorvex", "list"], 2,
     "quorvex replay: capture.npz is not a quorvex recording of version 1"),
    (["replay", "empty.npz", "quorvex", "list"], 2,
     "quorvex replay: empty.npz is empty: not a quorvex recording"),
    (["replay", "pipe.npz", "quorvex", "list"], 2,
     "quorvex replay: pipe.npz is a FIFO, not a regular file"),
    (["replay", "huge.npz", "quorvex", "list"], 2,
     "quorvex replay: huge.npz: raw claims shape (100000, 180, 960) of int16, which the "
     "archive does not hold"),
    (["virtual", "--replay", "huge.npz", "quorvex", "list"], 2,
     "quorvex virtual: huge.npz: raw claims shape (100000, 180, 960)"),
    (["virtual"], 2, "quorvex virtual: give a program file, -m module or quorvex COMMAND"),
    (["virtual", "missing.py"], 2, "quorvex virtual: no such program: missing.py"),
    (["virtual", "-m", "nosuchmodule"], 2, "quorvex virtual: no module named 'nosuchmodule'"),
    (["virtual", "-m", "json"], 2,
     "quorvex virtual: the package 'json' has no __main__ module to run"),
    # The launcher's options that would be ignored.
    (["virtual", "--usb", "--replay", "rec.npz", "quorvex", "list"], 2,
     "quorvex virtual: --replay plays a recording through the virtual CSI camera only"),
    (["virtual", "--usb", "--board", "jetson-nano", "quorvex", "list"], 2,
     "quorvex virtual: --board sets the host board of a CSI camera"),
    (["virtual", "--boards", "2", "quorvex", "list"], 2,
     "quorvex virtual: --boards is for USB boards: add --usb"),
    (["virtual", "--usb3", "quorvex", "list"], 2,
     "quorvex virtual: --usb3 is for USB boards: add --usb"),
    (["virtual", "--also-csi", "quorvex", "list"], 2,
     "quorvex virtual: --also-csi is for USB boards: add --usb"),
    (["virtual", "--usb", "--boards", "0", "quorvex", "list"], 2,
     "quorvex virtual: argument --boards: must be at least 1, not 0"),
    (["virtual", "--replay", "rec.npz", "--scene", "ramp", "quorvex", "list"], 2,
     "quorvex virtual: --scene and --replay exclude each other"),
    (["virtual", "--replay", "rec.npz", "--noise", "low", "quorvex", "list"], 2,
     "quorvex virtual: --noise and --replay exclude each other"),
    (["virtual", "--noise", "loud", "quorvex", "list"], 2,
     "quorvex virtual: argument --noise: invalid choice: 'loud'"),
    # Cameras, and a machine, that cannot do what is asked.
    (["virtual", "quorvex", "capture", "--index", "3"], 1,
     "quorvex capture: cannot open <quorvex.Camera /dev/video3 output=depth closed>: cannot "
     "open /dev/video3: No such file or directory"),
    (["virtual", "quorvex", "capture", "--connect", "usb"], 1,
     "quorvex capture: cannot open <quorvex.Camera USB board 0 output=depth closed>: cannot "
     "open USB camera 0: no camera board found"),
    (["virtual", "--usb", "quorvex", "record", "--connect", "usb", "--index", "1"], 1,
     "quorvex record: cannot open <quorvex.Camera USB board 1 output=raw closed>: cannot "
     "open USB camera 1: no camera board at index 1"),
    (["virtual", "--usb", "quorvex", "capture", "--serial", "QRVX-9999-9999"], 1,
     "quorvex capture: cannot open <quorvex.Camera USB board QRVX-9999-9999 output=depth "
     "closed>: no USB camera board has the serial number QRVX-9999-9999 (boards found: "
     "QRVX-0000-0001)"),
    (["virtual", "quorvex", "view"], 1, "quorvex view: the live view needs a display"),
    # A configuration file's error is the parser's reason, with the file and the line.
    (["virtual", "--usb", "quorvex", "capture", "--config", "baddelay.cfg"], 1,
     "quorvex capture: cannot open <quorvex.Camera USB board 0 output=depth closed>: "
     "configuration file baddelay.cfg, line {delay}: DELAY = 20000: DELAY takes one value, at "
     "most 10000 (milliseconds)"),
    (["virtual", "--usb", "quorvex", "capture", "--config", "folder.npz"], 2,
     "quorvex capture: --config folder.npz is a directory: give a file"),
    (["replay", "folder.npz", "quorvex", "list"], 2,
     "quorvex replay: folder.npz is a directory, not a regular file"),
    (["virtual", "--fps", "5", "-m"], 2, "quorvex virtual: -m needs the name of a module"),
]


@pytest.mark.parametrize("arguments, status, line", MISTAKES,
                         ids=[" ".join(row[0]) or "(nothing)" for row in MISTAKES])
def test_a_mistake_gets_one_line_and_loses_nothing(workdir, arguments, status, line):
    before = sorted(os.listdir(workdir))
    delay = 1 + next(n for n, text in enumerate(open(workdir / "baddelay.cfg"))
                     if text.startswith("DELAY = 20000"))
    assert_one_line(quorvex(arguments, workdir, env=NO_DISPLAY), status,
                    line.format(delay=delay))
    assert sorted(os.listdir(workdir)) == before, "nothing half written, nothing taken"


# What follows the program, or -m module, is the program's; the cameras of a program under the
# virtual camera open it when they name no connection; the command shows its warnings.
LAUNCHED = [
    (["virtual", "-m", "quorvex", "--version"], {}, f"quorvex {__version__}\n", ""),
    (["virtual", "quorvex", "--version"], {}, f"quorvex {__version__}\n", ""),
    (["virtual", "-m", "quorvex", "--help"], {}, "usage: quorvex [-h] [--version] [--debug]", ""),
    (["virtual", "-m", "quorvex", "--debug", "list"], {}, "csi 0: /dev/video0 - ready",
     "DEBUG: Identify model is Raspberry_Pi or other"),
    (["--debug", "virtual", "-m", "quorvex", "list"], {}, "csi 0: /dev/video0 - ready",
     "DEBUG: Identify model is Raspberry_Pi or other"),
    (["virtual", "args.py", "--usb", "--fps", "9", "-m", "x"], {},
     "['--usb', '--fps', '9', '-m', 'x']\n", ""),
    (["virtual", "--fps", "5", "args.py", "--scene", "ramp"], {}, "['--scene', 'ramp']\n", ""),
    (["virtual", "--usb", "quorvex", "controls"], {}, "Range               4", ""),
    (["virtual", "--usb", "connect.py"], {}, "usb\n", ""),
    (["virtual", "connect.py"], {"QUORVEX_CONNECT": "usb"}, "csi\n", ""),
    (["virtual", "quorvex", "capture", "--out", "one.npz"], {},
     "1 frame from <quorvex.Camera /dev/video0 output=depth closed> saved to one.npz\n", ""),
    (["virtual", "--usb", "quorvex", "capture", "--config", "unknown.cfg", "--out", "u.npz"], {},
     "1 frame from", "quorvex capture: unknown.cfg:{bogus}: warning: BOGUS_KEY is not a key of "
                     "[register parameter]; ignored\n"),
]


@pytest.mark.parametrize("arguments, env, out, err", LAUNCHED,
                         ids=[" ".join(row[0]) for row in LAUNCHED])
def test_the_launcher_hands_the_program_its_arguments_and_camera(workdir, arguments, env, out,
                                                                 err):
    bogus = 1 + next(n for n, text in enumerate(open(workdir / "unknown.cfg"))
                     if text.startswith("BOGUS_KEY"))
    result = quorvex(arguments, workdir, env=dict(os.environ, **env))
    assert result.returncode == 0, result.stderr
    assert out in result.stdout and err.format(bogus=bogus) in result.stderr, result.stderr
    if not err:
        assert command_lines(result.stderr) == []


def test_an_unknown_default_connection_is_one_line(tmp_path):
    result = quorvex(["capture"], tmp_path, env=dict(os.environ, QUORVEX_CONNECT="firewire"))
    assert_one_line(result, 2, "quorvex capture: QUORVEX_CONNECT='firewire' names no connection: "
                               "give csi or usb")


def test_help_gives_the_whole_description(tmp_path):
    result = quorvex(["--help"], tmp_path)
    assert result.returncode == 0
    assert "and run programs on the virtual camera." in " ".join(result.stdout.split())


def test_view_says_when_the_display_does_not_answer(tmp_path):
    result = quorvex(["virtual", "quorvex", "view"], tmp_path,
                     env=dict(NO_DISPLAY, DISPLAY=":1999"))
    assert_one_line(result, 1, "quorvex view: the live view cannot reach the display :1999")


def test_debug_shows_the_traceback(workdir):
    result = quorvex(["virtual", "quorvex", "capture", "--debug", "--index", "3"], workdir)
    assert result.returncode == 1
    assert "Traceback" in result.stderr and "quorvex.camera.CameraError" in result.stderr


@pytest.mark.parametrize("camera, lines", [
    (["--set", "Range=2", "--set", "Exposure=250"],
     ["control         value  default  minimum  maximum   step",
      "Range               2        4        2        4      2",
      "Exposure          250      100        1     1000      1",
      "modulation 75 MHz: depth up to 2.00 m"]),
    (["--frequency", "75e6"],
     ["control         value  default  minimum  maximum   step",
      "Range               2        4        2        4      2",
      "Exposure          100      100        1     1000      1",
      "modulation 75 MHz: depth up to 2.00 m"]),
])
def test_controls_lists_each_control_with_its_value_and_range(workdir, camera, lines):
    result = quorvex(["virtual", "quorvex", "controls"] + camera, workdir)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == lines


def test_controls_of_a_usb_board_from_its_configuration_file(workdir):
    result = quorvex(["virtual", "--usb", "quorvex", "controls", "--connect", "usb", "--config",
                      CONFIG, "--set", "Range=2"], workdir)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1:] == ["Range               2        4        2        4      2",
                                              "modulation 75 MHz: depth up to 2.00 m"]


# Ctrl-C after the third frame: the command saves what it kept, says so, and exits 130.
INTERRUPTED = [
    (["capture", "--frames", "1000", "--out", "taken.npz"],
     "quorvex capture: interrupted: {n} frames saved to taken.npz",
     lambda path, n: np.load(path / "taken.npz")["depth"].shape == (n, 180, 240)),
    (["capture", "--frames", "1000", "--out", "taken.png"],
     "quorvex capture: interrupted: {n} frames saved to taken-{one}.png ... taken-{n}.png",
     lambda path, n: len(list(path.glob("taken-*.png"))) == n),
    (["record", "--frames", "1000", "--out", "taken.npz"],
     "quorvex record: interrupted: {n} groups saved to taken.npz",
     lambda path, n: recording.load(str(path / "taken.npz")).raw.shape == (n, 180, 960)),
    (["view", "--screenshot", "taken.png"],
     "quorvex view: interrupted after {n} frames shown, the last one saved to taken.png",
     lambda path, n: (path / "taken.png").read_bytes()[:4] == b"\x89PNG"),
]


@pytest.mark.parametrize("arguments, line, holds", INTERRUPTED,
                         ids=[row[0][0] + " " + row[0][-1] for row in INTERRUPTED])
def test_ctrl_c_keeps_what_was_captured(tmp_path, arguments, line, holds):
    command = [sys.executable, "-m", "quorvex", "virtual", TELLING_CLI] + arguments
    env = dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path),
               DBUS_SESSION_BUS_ADDRESS="unix:path=/dev/null")  # OpenCV's Qt needs no desktop
    if arguments[0] == "view":
        command = ["xvfb-run", "-a"] + command
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             cwd=tmp_path, env=env)
    kept = []
    for told in child.stdout:
        if told.startswith("kept "):
            kept.append(told)
            if len(kept) == 3:
                break
    os.kill(int(kept[-1].split()[1]), signal.SIGINT)
    _, stderr = child.communicate(timeout=30)
    assert child.returncode == 130, stderr
    lines = command_lines(stderr)
    assert len(lines) == 1 and "Traceback" not in stderr, stderr
    n = int(re.search(r"(\d+) (frames|groups)", lines[0]).group(1))
    assert n >= 3 and lines[0] == line.format(n=n, one="1".zfill(len(str(n))))
    assert holds(tmp_path, n)


def test_capture_and_record_take_depth_filters(tmp_path):
    """The noise-free virtual camera gives the same frame every time: the filtered capture is
    the chain on the plain one, and a recording keeps the chain for its replay."""
    for arguments in (["--out", "plain.npz"], ["--filter", "default", "--out", "chained.npz"]):
        result = quorvex(["virtual", "--scene", "ramp", "quorvex", "capture"] + arguments,
                         tmp_path)
        assert result.returncode == 0, result.stderr
    plain, chained = np.load(tmp_path / "plain.npz"), np.load(tmp_path / "chained.npz")
    expected = filters.parse("default")(plain["depth"][0], plain["amplitude"][0])
    np.testing.assert_array_equal(chained["depth"][0], expected)
    assert np.isnan(expected).any()  # the ramp's far end is too weak for the default chain
    result = quorvex(["virtual", "quorvex", "record", "--frames", "2", "--filter", "median5",
                      "--out", "rec.npz"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert recording.load(str(tmp_path / "rec.npz")).filters == "median5"


def test_replay_gives_the_recorded_groups_once_with_their_numbers_and_times(workdir):
    result = quorvex(["replay", "rec.npz", "quorvex", "capture", "--frames", "5", "--out",
                      "replayed.npz"], workdir)
    assert result.returncode == 0, result.stderr
    assert command_lines(result.stderr) == [
        "quorvex capture: the recording ended after 3 groups, not 5: 3 frames saved to "
        "replayed.npz"]
    replayed = np.load(workdir / "replayed.npz")
    assert list(replayed["index"]) == [7, 8, 11]
    assert list(replayed["timestamp"]) == [50.0, 50.033, 50.1]
    np.testing.assert_allclose(replayed["depth"].mean(axis=(1, 2)), [1.0, 1.5, 2.0], atol=0.005)


def test_virtual_help_tells_every_option_board_and_scene(tmp_path):
    result = quorvex(["virtual", "--help"], tmp_path)
    assert result.returncode == 0
    for word in ("--board", "--scene", "--fps", "--replay", "--usb", "--boards", "--usb3", "-m",
                 "jetson-nano, jetson-xavier-nx, raspberry-pi", "box, plane, ramp, wall",
                 "quorvex COMMAND"):
        assert word in result.stdout


@pytest.mark.parametrize("launcher", [[], ["--usb", "--boards", "2"]], ids=["csi", "usb"])
def test_virtual_runs_the_quorvex_command_itself(tmp_path, launcher):
    result = quorvex(["virtual"] + launcher + ["quorvex", "list"], tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.count(" - ready") == (2 if launcher else 1)
