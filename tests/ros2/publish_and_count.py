"""Publishes the virtual CSI camera under /cam and, once a line comes on standard input, reads
its frames for WINDOW_S seconds itself; then prints what it saw as JSON: the frames' indices,
the publisher's counts and what the publisher said in the log."""
import json
import logging
import sys
import time

import quorvex
import quorvex.ros2

WINDOW_S = 6.0


class Said(logging.Handler):
    def __init__(self):
        super().__init__()
        self.lines = []

    def emit(self, record):
        self.lines.append(record.getMessage())


said = Said()
logging.getLogger("quorvex.ros2").addHandler(said)
with quorvex.Camera() as camera, quorvex.ros2.publish(camera, "cam") as publisher:
    print("publishing", flush=True)
    sys.stdin.readline()
    began = time.monotonic()
    indices = []
    for frame in camera.frames():
        indices.append(frame.index)
        if time.monotonic() - began >= WINDOW_S:
            break
    seconds = time.monotonic() - began
    print(json.dumps({"indices": indices, "seconds": seconds, "dropped": publisher.dropped,
                      "published": publisher.published, "said": said.lines}), flush=True)
