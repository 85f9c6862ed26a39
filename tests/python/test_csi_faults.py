"""What a program sees when the CSI camera misbehaves: the camera never freezes the program,
never hands out a frame that was not captured, and says why it failed."""
import os
import time

import numpy as np
import pytest

import QuorvexDepthCamera as qdc
from csi_frames import assert_box_depth, started_camera, take_frame
from quorvex.virtual import start_csi_camera

CSI = qdc.TOFConnect.CSI
DEPTH, RAW = qdc.TOFOutput.DEPTH, qdc.TOFOutput.RAW
EIO, EINVAL, ENOMEM, EINTR = 5, 22, 12, 4
STOP_BOUND_S = 1.0  # one wait slice (0.1 s) plus a frame, with a wide margin for a busy machine


@pytest.fixture
def node():
    """A virtual CSI camera at /dev/video0 on a Raspberry Pi, looking at the box scene."""
    return start_csi_camera("raspberry-pi", "box")


def timed(call):
    began = time.monotonic()
    result = call()
    return result, time.monotonic() - began


def stop_promptly(camera):
    result, took = timed(camera.stop)
    assert result == 0
    assert took < STOP_BOUND_S, f"stop took {took:.2f} s"


def test_silent_camera_stops_promptly_and_requests_return_none(node):
    camera = started_camera()
    assert camera.releaseFrame(take_frame(camera)) == 0
    node.set_silent(True)
    while (frame := camera.requestFrame(300)) is not None:  # frames captured before
        camera.releaseFrame(frame)
    frame, took = timed(lambda: camera.requestFrame(200))
    assert frame is None and took >= 0.19
    stop_promptly(camera)
    assert node.open_nodes == 0


def test_a_failing_dequeue_publishes_nothing_and_is_reported_once(node, messages):
    camera = started_camera()
    node.fail_request("VIDIOC_DQBUF", EIO, -1)
    while (frame := camera.requestFrame(300)) is not None:
        camera.releaseFrame(frame)
    assert camera.requestFrame(500) is None
    stop_promptly(camera)
    said = messages.take("camera")
    assert said.count("reading a frame from /dev/video0 failed") == 1, said
    assert ("WARNING QuorvexCamera: reading a frame from /dev/video0 failed: VIDIOC_DQBUF on "
            "/dev/video0: Input/output error") in said


@pytest.mark.parametrize("request_name", ["VIDIOC_DQBUF", "VIDIOC_QBUF"])
def test_frames_resume_after_a_streak_of_failures(node, messages, request_name):
    camera = started_camera()
    node.fail_request(request_name, EIO, 12)
    for _ in range(10):  # every frame handed out is a real capture of the scene
        frame = take_frame(camera)
        assert_box_depth(frame)
        camera.releaseFrame(frame)
    stop_promptly(camera)
    said = messages.take("camera")
    assert f"{request_name} on /dev/video0: Input/output error" in said
    assert "INFO QuorvexCamera: frames from /dev/video0 again after" in said


def test_unplugged_camera_ends_capture_cleanly_and_a_new_one_opens(node, messages):
    camera = started_camera()
    assert camera.releaseFrame(take_frame(camera)) == 0
    node.unplug()
    while (frame := camera.requestFrame(300)) is not None:
        camera.releaseFrame(frame)
    assert "unplugged" in camera.getLastError()
    stop_promptly(camera)
    assert "the camera was unplugged" in messages.take("camera")
    assert camera.init(CSI, DEPTH, 0) == -1
    assert "cannot open /dev/video0: No such file or directory" in camera.getLastError()

    replugged = start_csi_camera("raspberry-pi", "box")
    assert camera.init(CSI, DEPTH, 0) == 0
    assert camera.start() == 0
    assert_box_depth(take_frame(camera))
    stop_promptly(camera)
    assert replugged.open_nodes == 0


START_FAULTS = {
    "stream on refused": (lambda n: n.fail_request("VIDIOC_STREAMON", EIO),
                          "VIDIOC_STREAMON on /dev/video0: Input/output error"),
    "format refused": (lambda n: n.fail_request("VIDIOC_TRY_FMT", EINVAL),
                       "VIDIOC_TRY_FMT on /dev/video0: Invalid argument"),
    "no memory for buffers": (lambda n: n.fail_request("VIDIOC_REQBUFS", ENOMEM),
                              "VIDIOC_REQBUFS on /dev/video0: Cannot allocate memory"),
    "four buffers granted": (lambda n: n.grant_buffers(4),
                             "/dev/video0 granted 4 capture buffers, 8 are needed"),
    "nine buffers granted": (lambda n: n.grant_buffers(9),
                             "/dev/video0 granted 9 capture buffers, 8 are needed"),
    "short buffers": (lambda n: n.set_buffer_length(1000), "buffers of 1000 bytes"),
    "half-image buffers": (lambda n: n.set_buffer_length(43200), "buffers of 43200 bytes"),
}


@pytest.mark.parametrize("fault", sorted(START_FAULTS))
def test_a_start_that_fails_says_why_and_captures_nothing(node, messages, fault):
    plant, reason = START_FAULTS[fault]
    plant(node)
    camera = qdc.QuorvexCamera()
    assert camera.init(CSI, DEPTH, 0) == 0
    assert camera.start() == -1
    assert reason in camera.getLastError()
    assert reason in messages.take("camera")
    assert camera.requestFrame(300) is None
    node.clear_requests()
    time.sleep(0.1)
    assert [r for r, _, _ in node.requests()] == [], "no capture thread asks for frames"
    assert camera.stop() == 0, "stop closes the node"
    assert node.open_nodes == 0


def test_init_says_why_a_node_cannot_be_used(node):
    camera = qdc.QuorvexCamera()
    assert camera.init(CSI, DEPTH, 7) == -1
    assert camera.getLastError() == ("cannot open /dev/video7: No such file or directory "
                                     "(is the camera connected and its driver loaded?)")
    node.fail_request("VIDIOC_S_INPUT", 25)  # ENOTTY: some other kind of device
    assert camera.init(CSI, DEPTH, 0) == -1
    assert "VIDIOC_S_INPUT on /dev/video0: Inappropriate ioctl for device" in camera.getLastError()
    assert camera.init(CSI, DEPTH, 0) == 0
    assert camera.getLastError() == ""


def test_a_camera_that_is_not_capturing_says_so_once(node, messages):
    camera = qdc.QuorvexCamera()
    for _ in range(5):
        assert camera.requestFrame(100) is None
    assert messages.take("camera").count("WARNING QuorvexCamera: requestFrame: the camera is "
                                         "not capturing") == 1
    with pytest.raises(RuntimeError, match="not capturing"):
        camera.stop()


def test_timestamps_going_backwards_still_give_whole_frames(node):
    node.number_frames(True)
    camera = started_camera(RAW)
    node.script_timestamps([(100, 9000 - 500 * k) for k in range(12)])
    for _ in range(3):
        frame = take_frame(camera)
        numbers = frame.getRawData()[0, ::240] // 16  # phase p of pixel 0 holds frame n + 1
        assert list(numbers) == list(range(numbers[0], numbers[0] + 4))
        camera.releaseFrame(frame)
    stop_promptly(camera)


@pytest.mark.parametrize("rate", [30, 100, 150])
def test_groups_stay_aligned_at_every_rate(rate):
    node = start_csi_camera("raspberry-pi", "box", groups_per_second=rate)
    camera = started_camera()
    for _ in range(20):
        frame = take_frame(camera)
        assert_box_depth(frame)
        camera.releaseFrame(frame)
    stop_promptly(camera)
    del node


@pytest.mark.parametrize("rate", [0, -5, 167])
def test_rates_the_virtual_camera_cannot_produce_are_refused(rate):
    with pytest.raises(ValueError, match="groups per second"):
        start_csi_camera("raspberry-pi", "box", groups_per_second=rate)


def test_after_polling_and_after_a_reinit_a_timed_request_waits_for_the_frame(node):
    camera = started_camera()
    for _ in range(50):
        frame = camera.requestFrame(0)
        if frame is not None:
            camera.releaseFrame(frame)
        time.sleep(0.002)
    for _ in range(3):
        camera.releaseFrame(take_frame(camera, 1000))
    stop_promptly(camera)
    assert camera.init(CSI, DEPTH, 0) == 0 and camera.start() == 0
    for _ in range(3):
        camera.releaseFrame(take_frame(camera, 1000))
    stop_promptly(camera)


def test_enum_values_outside_their_members_are_refused():
    with pytest.raises(ValueError, match="-5 is not a valid TOFOutput"):
        qdc.TOFOutput(-5)
    with pytest.raises(ValueError, match="2 is not a valid TOFConnect"):
        qdc.TOFConnect(2)
    assert qdc.TOFOutput(1) == DEPTH


def test_open_descriptors_and_memory_stay_flat_over_500_cycles(node):
    def descriptors():
        return len(os.listdir("/proc/self/fd"))

    def resident_kib():
        # statm counts pages, which are 16 or 64 KiB on some ARM kernels (Raspberry Pi 5, Jetson).
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * (os.sysconf("SC_PAGE_SIZE") // 1024)

    camera = qdc.QuorvexCamera()

    def cycles(n):
        for _ in range(n):
            assert camera.init(CSI, DEPTH, 0) == 0
            assert camera.start() == 0
            assert camera.stop() == 0

    cycles(50)
    fds, rss = descriptors(), resident_kib()
    cycles(450)
    print(f"after 50 cycles: {fds} descriptors, {rss} KiB; after 500: {descriptors()}, "
          f"{resident_kib()} KiB")
    assert descriptors() == fds
    # A sanitizer runtime holds freed memory back on purpose; only a plain build says anything.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert resident_kib() - rss < 4096
    assert node.open_nodes == 0
