"""Helpers of the suites that take frames from a virtual CSI camera."""
import QuorvexDepthCamera as qdc
from scene_frames import take_frame  # noqa: F401 (the suites take it from here too)


def started_camera(output=qdc.TOFOutput.DEPTH):
    """A new camera on /dev/video0, initialised for output and streaming."""
    camera = qdc.QuorvexCamera()
    assert camera.init(qdc.TOFConnect.CSI, output, 0) == 0
    assert camera.start() == 0
    return camera

