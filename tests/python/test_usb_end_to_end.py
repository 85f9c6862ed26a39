"""The USB camera end to end: the Python module, the USB sensor, the driver library and the real
libusb, with emulated camera boards on a umockdev testbed looking at known scenes."""
import ctypes
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import QuorvexDepthCamera as qdc
import QuorvexEmulator as emulator
import quorvex
from interrupted_child import interrupt_when_ready
from quorvex.devices import list_devices
from quorvex.virtual import scene_maps, scene_phases, start_usb_cameras
from scene_frames import DEPTH_TOLERANCE_M, LIT_AMPLITUDE, assert_depth_frames_match, take_frame

USB = qdc.TOFConnect.USB
DEPTH, RAW = qdc.TOFOutput.DEPTH, qdc.TOFOutput.RAW
FREQUENCY = 37.5e6
EXAMPLE_CONFIG = os.path.join(os.path.dirname(__file__), "..", "..", "config",
                              "quorvex_tof_240x180.cfg")
CONFIGURATIONS = ["built-in", "example file"]
BOARDS = {"usb2": {}, "usb3": {"usb3": True, "super_speed": True}}


def started_camera(output, configuration="built-in", index=0):
    camera = qdc.QuorvexCamera()
    if configuration == "built-in":
        assert camera.init(USB, output, index) == 0
    else:
        assert camera.initFromFile(output, EXAMPLE_CONFIG, FREQUENCY, index) == 0
    assert camera.start() == 0
    return camera


def expected_raw(scene):
    """Converted samples, row r holding phases 0..3 of sensor row r side by side."""
    words = scene_phases(scene, FREQUENCY)
    converted = (words << 5).astype(np.int16) >> 1
    return converted.transpose(1, 0, 2).reshape(180, 960)


@pytest.mark.parametrize("board", sorted(BOARDS))
@pytest.mark.parametrize("configuration", CONFIGURATIONS)
def test_depth_and_amplitude_match_the_scene(configuration, board, messages):
    depth_truth, amplitude_truth = emulator.box_scene()
    testbed, boards = start_usb_cameras([(depth_truth, amplitude_truth)], **BOARDS[board])
    camera = started_camera(DEPTH, configuration)
    assert messages.take("usb").split("\n") == ["INFO Serial: QRVX-0000-0001",
                                                "DEBUG Capture began, rtn_val = 0"]
    assert_depth_frames_match(camera, depth_truth, amplitude_truth)
    assert camera.stop() == 0
    assert messages.take("usb") == "DEBUG Capture thread stopped."


@pytest.mark.parametrize("configuration", CONFIGURATIONS)
def test_raw_output_holds_the_phases_side_by_side(configuration):
    scene = emulator.ramp_scene(0.3, 3.8)
    testbed, boards = start_usb_cameras([scene])
    camera = started_camera(RAW, configuration)
    frame = take_frame(camera)
    np.testing.assert_array_equal(frame.getRawData(), expected_raw(scene))
    assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0


def test_a_board_opens_by_its_serial_whatever_its_index():
    scenes = [emulator.plane_scene(1.0, 2000.0), emulator.plane_scene(2.5, 2000.0)]
    testbed, boards = start_usb_cameras(scenes)
    before = {device.id: device.index for device in list_devices() if device.connect == "usb"}
    # A board plugged in comes after the others.
    newcomer = testbed.plug(scene_phases(emulator.plane_scene(1.8, 2000.0), FREQUENCY),
                            serial="QRVX000000030000")
    after = {device.id: device.index for device in list_devices() if device.connect == "usb"}
    assert after == {**before, "QRVX-0000-0003": 2}
    for serial, (depth_truth, _) in [("QRVX-0000-0001", scenes[0]), ("QRVX-0000-0002", scenes[1])]:
        with quorvex.Camera(serial=serial) as camera:
            frame = camera.frame(2000)
            assert np.abs(frame.depth - depth_truth).max() < DEPTH_TOLERANCE_M, serial
            frame.release()
    with pytest.raises(quorvex.CameraError, match=r"no USB camera board has the serial number "
                       r"QRVX-0000-0009 \(boards found: QRVX-0000-0001, QRVX-0000-0002, "
                       r"QRVX-0000-0003\)"):
        quorvex.Camera(serial="QRVX-0000-0009").open()
    del newcomer


def test_two_boards_each_show_their_own_scene():
    scenes = [emulator.plane_scene(1.0, 2000.0), emulator.plane_scene(2.5, 2000.0)]
    testbed, boards = start_usb_cameras(scenes)
    for index, (depth_truth, _) in enumerate(scenes):
        camera = started_camera(DEPTH, index=index)
        frame = take_frame(camera)
        assert np.abs(frame.getDepthData() - depth_truth).max() < 0.005
        assert camera.releaseFrame(frame) == 0
        assert camera.stop() == 0


def test_init_fails_without_a_board(messages):
    testbed, boards = start_usb_cameras([])
    camera = qdc.QuorvexCamera()
    assert camera.init(USB, DEPTH, 0) == 1
    assert messages.take("usb").startswith("DEBUG Cannot open camera.rtn_val = ")
    assert camera.initFromFile(DEPTH, "/nonexistent.cfg", FREQUENCY, 0) == 1
    assert messages.take("config").startswith(
        "ERROR /nonexistent.cfg: error: No such file or directory")
    assert messages.take("usb") == "DEBUG Cannot find configuration file."


@pytest.mark.parametrize("make, said, why", [
    (lambda tmp_path: str(tmp_path), "DEBUG Cannot find configuration file.",
     ": a directory, not a file"),
    (lambda tmp_path: str(tmp_path / "missing.cfg"), "DEBUG Cannot find configuration file.",
     ": No such file or directory"),
    (lambda tmp_path: config_with_delay(tmp_path, "20000"),
     "DEBUG Cannot parse configuration file.",
     ", line 80: DELAY = 20000: DELAY takes one value, at most 10000 (milliseconds)"),
], ids=["directory", "missing", "rejected"])
def test_a_file_that_cannot_configure_says_why(make, said, why, tmp_path, messages):
    testbed, boards = start_usb_cameras(["box"])
    path = make(tmp_path)
    with pytest.raises(quorvex.CameraError) as failure:
        quorvex.Camera(connect="usb", config=path).open()
    assert str(failure.value).endswith(f": configuration file {path}{why}")
    assert messages.take("usb") == said


def unplugged_camera(messages):
    """A streaming camera whose board was unplugged, and the way to plug a new one in."""
    testbed, boards = start_usb_cameras(["box"])
    camera = started_camera(DEPTH)
    assert camera.releaseFrame(take_frame(camera)) == 0
    messages.take("usb")
    messages.take("camera")
    boards[0].unplug()
    time.sleep(0.5)  # the capture thread meets the dead device many times over
    return camera, testbed


def test_unplug_is_reported_once_stop_is_prompt_and_a_new_board_works(messages):
    camera, testbed = unplugged_camera(messages)
    began = time.monotonic()
    assert camera.stop() == 0
    assert time.monotonic() - began < 1.0
    said = messages.take("usb")
    assert said.count("Error capture image, rtn_val = ") == 1, said
    assert said.endswith("DEBUG Capture thread stopped.")
    assert "WARNING QuorvexCamera: reading a frame from USB camera 0 failed: USB board " \
        "/dev/bus/usb/001/002: unplugged" in messages.take("camera")

    board = testbed.plug(scene_phases("box"), serial="QRVX000000020000")
    assert camera.init(USB, DEPTH, 0) == 0
    assert "INFO Serial: QRVX-0000-0002" in messages.take("usb")
    assert camera.start() == 0
    assert camera.releaseFrame(take_frame(camera)) == 0
    assert camera.stop() == 0


def test_no_frame_comes_from_an_unplugged_board(messages):
    camera, testbed = unplugged_camera(messages)
    for _ in range(4):  # frames captured before the unplug
        frame = camera.requestFrame(300)
        if frame is None:
            break
        camera.releaseFrame(frame)
    assert frame is None
    assert camera.stop() == 0


def test_the_launcher_runs_a_program_unchanged_against_virtual_usb_cameras(tmp_path):
    program = tmp_path / "two_cameras.py"
    program.write_text(
        "import logging, sys\n"
        "logging.basicConfig(stream=sys.stdout, level=logging.INFO, format='%(message)s')\n"
        "import QuorvexDepthCamera as q\n"
        "for index in (0, 1):\n"
        "    camera = q.QuorvexCamera()\n"
        "    assert camera.init(q.TOFConnect.USB, q.TOFOutput.DEPTH, index) == 0\n"
        "    assert camera.start() == 0\n"
        "    frame = None\n"
        "    while frame is None:\n"
        "        frame = camera.requestFrame(2000)\n"
        "    print('centre', index, round(float(frame.getDepthData()[90, 120]), 2))\n"
        "    camera.releaseFrame(frame)\n"
        "    camera.stop()\n")
    launcher = os.path.join(os.path.dirname(qdc.__file__), "quorvex_virtual.py")
    # Started without umockdev's preload library (a sanitizer runtime stays): the launcher
    # provides it.
    preload = os.environ.get("LD_PRELOAD", "").replace(":", " ").split()
    environment = dict(os.environ, LD_PRELOAD=" ".join(
        library for library in preload if "libumockdev-preload" not in library))
    finished = subprocess.run(
        [sys.executable, launcher, "--usb", "--boards", "2", "--scene", "plane", str(program)],
        env=environment, capture_output=True, text=True, timeout=60)
    assert finished.returncode == 0, finished.stderr
    lines = finished.stdout.splitlines()
    assert "Serial: QRVX-0000-0001" in lines and "Serial: QRVX-0000-0002" in lines
    assert "centre 0 1.5" in lines  # the plane at 1.5 m; camera 1 looks at the next scene
    assert "centre 1 1.5" not in lines


def test_init_after_the_board_was_unplugged_fails_saying_so(messages):
    camera, testbed = unplugged_camera(messages)
    assert camera.stop() == 0
    messages.take("usb")
    assert camera.init(USB, DEPTH, 0) == 1
    assert "Serial" not in messages.take("usb")
    assert camera.getLastError() == (
        "cannot open USB camera 0: no camera board found (USB vendor 52cb or 04b4)")


def test_an_unplugged_board_is_no_longer_listed():
    testbed, boards = start_usb_cameras(["box", "plane"])
    assert [d.serial for d in list_devices() if d.connect == "usb"] == [
        "QRVX-0000-0001", "QRVX-0000-0002"]
    boards[0].unplug()
    assert [(d.index, d.serial) for d in list_devices() if d.connect == "usb"] == [
        (0, "QRVX-0000-0002")]


def process_resources():
    """This process's open descriptors and resident memory in MiB."""
    with open("/proc/self/status") as status:
        resident = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    return len(os.listdir("/proc/self/fd")), resident / 1024


def test_a_board_unplugged_and_plugged_in_100_times_opens_every_time_and_leaves_nothing():
    testbed, boards = start_usb_cameras(["box"])
    board = boards[0]
    used = []
    for cycle in range(100):
        board.unplug()
        board = testbed.plug_scene(*scene_maps("box"), serial="QRVX000000010000")
        # Listing opens the board; a camera streams from it now and then.
        assert qdc.scanUsbBoards() == [(0, "QRVX-0000-0001")], cycle
        if cycle % 10 == 9:
            with quorvex.Camera(connect="usb") as camera:
                camera.frame(3000).release()
            used.append(process_resources())
    (descriptors, memory), (last_descriptors, last_memory) = used[0], used[-1]
    assert last_descriptors <= descriptors + 2, used
    assert last_memory - memory < 20, used


def planes(count):
    """A plane for each board, 0.2 m behind the one before."""
    return [emulator.plane_scene(0.5 + 0.2 * index, 2000.0) for index in range(count)]


def boards_of_the_launcher(scenes):
    return start_usb_cameras(scenes)


def boards_after_the_numbers_went_round(scenes):
    """The boards plugged in turn into a bus whose device numbers went past 127 and started
    again at 2 among them, after 120 boards came and went."""
    testbed, _ = start_usb_cameras([])
    phases = scene_phases("box")
    for _ in range(120):
        testbed.plug(phases).unplug()
    return testbed, [testbed.plug_scene(*scene, serial="QRVX0000%04d0000" % (index + 1))
                     for index, scene in enumerate(scenes)]


@pytest.mark.parametrize("plug", [boards_of_the_launcher, boards_after_the_numbers_went_round],
                         ids=["launcher", "numbers round"])
def test_sixteen_boards_take_indices_in_the_order_they_were_plugged_in(plug):
    scenes = planes(16)
    testbed, boards = plug(scenes)
    assert [(d.index, d.serial) for d in list_devices() if d.connect == "usb"] == [
        (index, "QRVX-0000-%04d" % (index + 1)) for index in range(16)]
    for index, (depth_truth, _) in enumerate(scenes):
        with quorvex.Camera(connect="usb", index=index) as camera:
            frame = camera.frame(3000)
            assert np.abs(frame.depth - depth_truth).max() < DEPTH_TOLERANCE_M, index
            frame.release()


@pytest.mark.parametrize("serials, expected", [
    ([], []),
    (["QRVX000000010000"], [(0, "QRVX-0000-0001")]),
    (["QRVX000000010000", "ABCD12345678WXYZ"], [(0, "QRVX-0000-0001"), (1, "ABCD-1234-5678")]),
], ids=["none", "one", "usb2 and usb3"])
def test_the_module_scans_the_boards_with_their_serials(serials, expected):
    testbed = emulator.VirtualUsbCameras()
    for index in range(len(serials)):
        testbed.plug(scene_phases("box"), serial=serials[index], usb3=index == 1,
                     super_speed=index == 1)
    assert qdc.scanUsbBoards() == expected


def test_a_board_in_use_is_refused_as_busy():
    testbed, boards = start_usb_cameras(["box"])
    first = started_camera(DEPTH)
    second = qdc.QuorvexCamera()
    assert second.init(USB, DEPTH, 0) == 1
    assert second.getLastError() == (
        "cannot open USB camera 0: USB board /dev/bus/usb/001/002: busy: another program or "
        "camera object has it open")
    assert first.releaseFrame(take_frame(first)) == 0
    assert first.stop() == 0
    assert second.init(USB, DEPTH, 0) == 0, "free again once the first camera stopped"
    assert second.start() == 0
    assert second.stop() == 0


@pytest.mark.parametrize("board", sorted(BOARDS))
def test_frames_are_stamped_one_frame_period_apart(board):
    rate = 100
    testbed, boards = start_usb_cameras(["box"], groups_per_second=rate, **BOARDS[board])
    camera = started_camera(DEPTH)
    stamps = []
    for _ in range(30):
        frame = take_frame(camera)
        stamps.append(frame.getTimestamp())
        assert camera.releaseFrame(frame) == 0
    assert camera.stop() == 0
    periods = np.diff(stamps) * rate
    assert stamps[0] > 0
    assert (periods > 0).all(), periods
    if board == "usb2":
        # The board's own times: groups the caller was too slow for are skipped, so steps are
        # whole periods, at least one. (A USB 3 board's frames carry the host's time of
        # decoding, which a busy host bunches.)
        assert (np.round(periods) >= 1).all(), periods
        assert np.median(np.abs(periods - np.round(periods))) < 0.25, periods


def driver_function(name, result, *arguments):
    """A function of the driver library, found through the module that links it."""
    function = getattr(ctypes.CDLL(qdc.__file__), name)
    function.restype = result
    function.argtypes = arguments
    return function


VRCMD = "_Z13Quorvex_VRCMDPvhhttjPhPj"  # exported with C++ linkage
VOID_P, UBYTE, USHORT, UINT = ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_ushort, ctypes.c_uint


class QuorvexCfg(ctypes.Structure):
    _fields_ = [("cameraType", UINT), ("vid", USHORT), ("width", UINT), ("height", UINT),
                ("pixelBytes", UBYTE), ("pixelBits", UBYTE), ("i2cAddr", UINT), ("size", UINT),
                ("usbType", UBYTE), ("i2cMode", UINT), ("formatMode", UINT),
                ("transferLevel", UINT)]


@pytest.mark.parametrize("request_code, direction, value, index, length, result, transferred", [
    (0x80, 0x80, 0, 0, 8, 0, 2),            # the firmware version: two bytes of eight asked for
    (0xF7, 0x80, 0x1C00 + 1008, 0x1000, 16, 0, 16),  # the serial number, whole
    (0xF8, 0x00, 0x1C00, 0x0400, 4, 0, 4),  # four bytes of user data sent
    (0xE2, 0x80, 0x3400, 0x1000, 3, 0xFF03, 0),  # a request the board refuses
])
def test_vrcmd_reports_the_bytes_actually_transferred(request_code, direction, value, index,
                                                      length, result, transferred):
    testbed, boards = start_usb_cameras(["box"])
    boards[0].stall_request(0xE2)
    open_board = driver_function("Quorvex_open", ctypes.c_int, ctypes.POINTER(VOID_P),
                                 ctypes.POINTER(QuorvexCfg), UINT)
    close_board = driver_function("Quorvex_close", ctypes.c_int, VOID_P)
    vrcmd = driver_function(VRCMD, ctypes.c_int, VOID_P, UBYTE, UBYTE, USHORT, USHORT, UINT,
                            ctypes.c_char_p, ctypes.POINTER(UINT))
    handle = VOID_P()
    cfg = QuorvexCfg(width=240, height=180, pixelBytes=2, pixelBits=12, i2cAddr=0x34,
                     i2cMode=2, formatMode=4)
    assert open_board(ctypes.byref(handle), ctypes.byref(cfg), 0) == 0
    data = ctypes.create_string_buffer(64)
    count = UINT(12345)
    assert vrcmd(handle, request_code, direction, value, index, length, data,
                 ctypes.byref(count)) == result
    assert count.value == transferred
    if request_code == 0xF7:
        assert data.raw[:16] == b"QRVX000000010000"
    assert close_board(handle) == 0


def check_frames(camera, scene, seconds, outcome):
    """Takes frames for that long and counts those whose depth or amplitude is not the
    scene's."""
    depth_truth, amplitude_truth = scene
    lit = amplitude_truth >= LIT_AMPLITUDE
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        frame = camera.requestFrame(2000)
        if frame is None:
            outcome["missing"] += 1
            continue
        depth, amplitude = frame.getDepthData(), frame.getAmplitudeData()
        camera.releaseFrame(frame)
        outcome["frames"] += 1
        if (np.abs(depth - depth_truth)[lit].max() >= DEPTH_TOLERANCE_M
                or np.abs(amplitude - amplitude_truth).max() > 8):
            outcome["wrong"] += 1


@pytest.mark.parametrize("usb3", [[False, True], [True, True]], ids=["usb2+usb3", "usb3+usb3"])
def test_two_boards_streaming_at_once_deliver_only_right_frames(usb3):
    rate, seconds = 100, 10
    scenes = [emulator.box_scene(), emulator.plane_scene(1.5, 2000.0)]
    testbed, boards = start_usb_cameras(scenes, usb3=usb3, super_speed=usb3,
                                        groups_per_second=rate)
    cameras = [started_camera(DEPTH, index=index) for index in range(len(scenes))]
    outcomes = [{"frames": 0, "wrong": 0, "missing": 0} for _ in cameras]
    threads = [threading.Thread(target=check_frames, args=(camera, scene, seconds, outcome))
               for camera, scene, outcome in zip(cameras, scenes, outcomes)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for camera in cameras:
        assert camera.stop() == 0
    print("frames checked per camera:", outcomes)
    for outcome in outcomes:
        assert outcome["wrong"] == 0, outcomes
        # However slow the machine (a sanitizer, an emulated board), frames keep coming.
        assert outcome["frames"] >= seconds, outcomes


def config_with_delay(directory, delay):
    """The example file with a pause of `delay` ms as the first register entry (line 80)."""
    with open(EXAMPLE_CONFIG) as example:
        text = example.read()
    path = directory / "delay.cfg"
    path.write_text(text.replace("[register parameter]\n",
                                 f"[register parameter]\nDELAY = {delay}\n", 1))
    return str(path)


@pytest.mark.parametrize("delay", ["-1", "10001", "4294967295", "5, 6"])
def test_a_pause_out_of_bounds_is_refused_naming_its_line(delay, tmp_path, messages):
    testbed, boards = start_usb_cameras(["box"])
    path = config_with_delay(tmp_path, delay)
    camera = qdc.QuorvexCamera()
    started = time.monotonic()
    assert camera.initFromFile(DEPTH, path, FREQUENCY, 0) == 1
    assert time.monotonic() - started < 5
    assert camera.getLastError().startswith(f"configuration file {path}, line 80: DELAY = {delay}: ")
    assert messages.take("config").startswith(f"ERROR {path}:80: error: DELAY = {delay}: ")


def test_stop_ends_a_pause_of_an_init_under_way(tmp_path):
    testbed, boards = start_usb_cameras(["box"])
    path = config_with_delay(tmp_path, 10000)
    camera = qdc.QuorvexCamera()
    stopper = threading.Timer(0.5, lambda: pytest.raises(RuntimeError, camera.stop))
    started = time.monotonic()
    stopper.start()
    assert camera.initFromFile(DEPTH, path, FREQUENCY, 0) == 1
    took = time.monotonic() - started
    stopper.join()
    assert "interrupted during a pause" in camera.getLastError()
    assert took < 3, f"init ended {took:.2f} s after it began"
    # The camera opens again.
    assert camera.init(USB, DEPTH, 0) == 0


PAUSED_CHILD = """
import sys
import QuorvexDepthCamera as qdc
from quorvex.virtual import start_usb_cameras
testbed, boards = start_usb_cameras(["box"])
camera = qdc.QuorvexCamera()
print("ready", flush=True)
try:
    camera.initFromFile(qdc.TOFOutput.DEPTH, sys.argv[1], 37.5e6, 0)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(3)
"""


def test_ctrl_c_ends_a_pause_of_init_at_once(tmp_path):
    returncode, output, took = interrupt_when_ready(PAUSED_CHILD,
                                                    config_with_delay(tmp_path, 10000))
    assert returncode == 3 and "interrupted" in output
    assert took < 1.0, f"exited {took:.2f} s after SIGINT"


# A program that owns its virtual boards and leaves a camera streaming from one: at exit the
# interpreter tears its objects down in no order the program chose, the boards may go first.
LEFT_OPEN_CHILD = """
import sys
import QuorvexDepthCamera as q
import quorvex
from quorvex.virtual import start_usb_cameras
testbed, boards = start_usb_cameras(["box"])
if sys.argv[1] == "module":
    camera = q.QuorvexCamera()
    assert camera.init(q.TOFConnect.USB, q.TOFOutput.DEPTH, 0) == 0
    assert camera.start() == 0
    frame = None
    while frame is None:
        frame = camera.requestFrame(2000)
else:
    camera = quorvex.Camera(connect="usb").open()
    camera.frame()
print("ready", flush=True)
while sys.argv[2] == "interrupted":
    if sys.argv[1] == "module":
        camera.releaseFrame(frame)
        frame = camera.requestFrame(-1)
    else:
        camera.frame()
"""


@pytest.mark.parametrize("front", ["module", "package"])
@pytest.mark.parametrize("ending", ["returns", "interrupted"])
def test_a_program_that_leaves_a_camera_open_exits(front, ending):
    if ending == "returns":
        finished = subprocess.run([sys.executable, "-c", LEFT_OPEN_CHILD, front, ending],
                                  env=os.environ, capture_output=True, text=True, timeout=30)
        returncode = finished.returncode
        assert "ready" in finished.stdout, finished.stderr
    else:
        returncode, _, took = interrupt_when_ready(LEFT_OPEN_CHILD, front, ending)
        assert took < 5.0, f"exited {took:.2f} s after SIGINT"
    # Ctrl-C that nothing catches ends the interpreter by the signal, as it ends any program.
    assert returncode == (0 if ending == "returns" else -signal.SIGINT)
