"""Helpers of the suites that take frames from a virtual CSI camera."""
import pytest

import QuorvexDepthCamera as qdc


def started_camera(output=qdc.TOFOutput.DEPTH):
    """A new camera on /dev/video0, initialised for output and streaming."""
    camera = qdc.QuorvexCamera()
    assert camera.init(qdc.TOFConnect.CSI, output, 0) == 0
    assert camera.start() == 0
    return camera


def take_frame(camera):
    """The next frame. The ready count survives stop and init, so after a re-init up to three
    requests can consume a count of the old pool and return None at once."""
    for _ in range(4):
        frame = camera.requestFrame(2000)
        if frame is not None:
            return frame
    pytest.fail("no frame")
