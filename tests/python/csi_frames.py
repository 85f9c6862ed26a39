"""Helpers of the suites that take frames from a virtual CSI camera."""
import QuorvexDepthCamera as qdc
from scene_frames import assert_box_depth, take_frame  # noqa: F401 (the suites take them here)


def started_camera(output=qdc.TOFOutput.DEPTH, index=0):
    """A new camera on /dev/video<index>, initialised for output and streaming."""
    camera = qdc.QuorvexCamera()
    assert camera.init(qdc.TOFConnect.CSI, output, index) == 0, camera.getLastError()
    assert camera.start() == 0, camera.getLastError()
    return camera
