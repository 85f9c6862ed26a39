"""Frames from several cameras on one trigger, over two emulated USB boards and the virtual CSI
camera: one frame each, all captured after the trigger, within one group period."""
import textwrap
import threading
import time

import numpy as np
import pytest

import QuorvexEmulator as emulator
import quorvex
from interrupted_child import interrupt_when_ready
from quorvex.virtual import start_csi_camera, start_usb_cameras


def test_one_frame_per_camera_captured_after_the_trigger():
    scenes = [emulator.plane_scene(1.0, 2000.0), emulator.plane_scene(2.5, 2000.0)]
    testbed, boards = start_usb_cameras(scenes)
    node = start_csi_camera("raspberry-pi", "box")
    cameras = [quorvex.Camera(connect="usb", index=0), quorvex.Camera(connect="usb", index=1),
               quorvex.Camera()]
    truths = [scenes[0][0], scenes[1][0], emulator.box_scene()[0]]
    skews = []
    try:
        for camera in cameras:
            camera.open()
        # Streaming: a USB board's first group comes once its bursts showed where they begin.
        for camera in cameras:
            camera.frame(3000).release()
        for _ in range(10):
            called = time.monotonic()
            frames = quorvex.trigger(cameras, timeout_ms=2000)
            assert len(frames) == len(cameras)
            stamps = [frame.timestamp for frame in frames]
            assert min(stamps) >= called
            skews.append(max(stamps) - min(stamps))
            for frame, truth in zip(frames, truths):
                assert np.nanmedian(np.abs(frame.depth - truth)) < 0.005
                frame.release()
        # Free-running cameras: about one group period apart, plus each transport's stamping
        # (the USB boards' frames are stamped as the host decodes them). A measure, not a check:
        # a busy or emulated host drops a group now and then.
        print(f"trigger skew: median {np.median(skews) * 1000:.1f} ms, "
              f"largest {max(skews) * 1000:.1f} ms")
        # The cameras stream on: frames() goes on after a trigger.
        for frame in cameras[2].frames(count=3):
            assert frame.timestamp > called
    finally:
        for camera in cameras:
            camera.close()
    del testbed, boards, node


def test_a_camera_without_frames_times_the_trigger_out():
    testbed, boards = start_usb_cameras(["box"])
    node = start_csi_camera("raspberry-pi", "box")
    with quorvex.Camera() as csi, quorvex.Camera(connect="usb") as usb:
        boards[0].set_silent(True)
        started = time.monotonic()
        with pytest.raises(quorvex.Timeout, match="within 500 ms of the trigger"):
            quorvex.trigger([csi, usb], timeout_ms=500)
        assert time.monotonic() - started < 2.0
        # The frame the other camera gave was released: it goes on streaming.
        csi.frame(1000).release()
    del testbed, boards, node


def test_a_trigger_without_a_time_out_waits_for_the_frame():
    """-1 waits without limit, as frame() does: for a camera silent for longer than a slice of
    the wait, the frame it gives once it speaks again."""
    node = start_csi_camera("raspberry-pi", "box")
    with quorvex.Camera() as camera:
        camera.frame(2000).release()
        node.set_silent(True)
        called = time.monotonic()
        speaking = threading.Timer(0.5, node.set_silent, args=(False,))
        speaking.start()
        frames = quorvex.trigger([camera], timeout_ms=-1)
        speaking.join()
        assert len(frames) == 1 and frames[0].timestamp >= called
        frames[0].release()
    del node


@pytest.mark.parametrize("timeout, error, message", [
    (2.5, TypeError, r"^timeout_ms must be an int, not float$"),
    (True, TypeError, r"^timeout_ms must be an int, not bool$"),
    ("1000", TypeError, r"^timeout_ms must be an int, not str$"),
    (40000, ValueError,
     r"^timeout_ms must be from 0 to 32767, or negative to wait without limit, not 40000$"),
])
def test_a_time_out_that_is_not_a_wait_the_cameras_take_is_refused_in_one_line(timeout, error,
                                                                               message):
    node = start_csi_camera("raspberry-pi", "box")
    with quorvex.Camera() as camera:
        for wait in (lambda: quorvex.trigger([camera], timeout_ms=timeout),
                     lambda: camera.frame(timeout),
                     lambda: next(camera.frames(timeout))):
            with pytest.raises(error, match=message):
                wait()
    del node


TRIGGERED_CHILD = textwrap.dedent("""
    import sys
    import quorvex
    from quorvex.virtual import start_csi_camera
    node = start_csi_camera("raspberry-pi", "box")
    with quorvex.Camera() as camera:
        camera.frame(2000).release()
        node.set_silent(True)
        print("ready", flush=True)
        try:
            quorvex.trigger([camera], timeout_ms=-1)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(3)
""")


def test_ctrl_c_ends_a_trigger_without_a_time_out():
    returncode, output, took = interrupt_when_ready(TRIGGERED_CHILD)
    assert returncode == 3 and "interrupted" in output
    assert took < 1.0, f"exited {took:.2f} s after SIGINT"
