#!/usr/bin/python3
"""Per-frame CPU time of the module's depth output against the same formula in NumPy on raw frames.

The module computes depth and amplitude on its capture thread; a caller reads them with
getDepthData and getAmplitudeData. Without it, a caller would read getRawData and run the
formula below. Both routes count the capture thread's CPU per frame (it converts raw samples
too) and the caller's; the NumPy side writes into arrays allocated and touched once, and the
first frames of each route are left out, so that neither route is timed on page faults.
Needs a camera that delivers frames on the CSI port: a board's, or the virtual camera of the
emulator, run under its environment as the demo is.
"""
import argparse
import os
import statistics
import sys
import time

import numpy as np

import QuorvexDepthCamera as qdc

PI = np.float32(3.14159274)
LIGHT_SPEED = np.float32(300000000.0)
DEFAULT_FREQUENCY = np.float32(37500000.0)
WARM_UP_FRAMES = 10


class NumpyDepth:
    """Depth and amplitude of (180, 960) raw frames, with the module's precisions and order,
    into arrays that are reused for every frame."""

    def __init__(self, frequency=DEFAULT_FREQUENCY):
        self.quarter_shifted = frequency >= np.float32(37600000.0)
        self.scale = LIGHT_SPEED / ((np.float32(4.0) * PI) * frequency)
        self.phases = np.zeros((4, 180, 240), np.int32)
        self.q, self.i, self.squares, self.i_squares = (np.zeros((180, 240), np.int32)
                                                      for _ in range(4))
        self.wide = np.zeros((180, 240), np.float64)
        self.phase, self.depth, self.amplitude = (np.zeros((180, 240), np.float32)
                                                  for _ in range(3))
        self.negative = np.zeros((180, 240), bool)

    def __call__(self, raw):
        np.copyto(self.phases, raw.reshape(180, 4, 240).transpose(1, 0, 2))
        s0, s1, s2, s3 = self.phases
        if self.quarter_shifted:
            np.subtract(s1, s3, out=self.q)
            np.subtract(s2, s0, out=self.i)
        else:
            np.subtract(s2, s0, out=self.q)
            np.subtract(s3, s1, out=self.i)
        np.arctan2(self.q, self.i, out=self.wide)
        np.copyto(self.phase, self.wide, casting="same_kind")
        np.less(self.phase, 0, out=self.negative)
        np.add(self.phase, PI + PI, out=self.phase, where=self.negative)
        np.multiply(self.phase, self.scale, out=self.depth)
        np.multiply(self.q, self.q, out=self.squares)
        np.multiply(self.i, self.i, out=self.i_squares)
        self.squares += self.i_squares
        np.sqrt(self.squares, out=self.wide)
        self.wide *= 0.5
        np.copyto(self.amplitude, self.wide, casting="same_kind")
        return self.depth, self.amplitude


def thread_ids():
    return set(int(name) for name in os.listdir("/proc/self/task"))


def thread_cpu_clock(tid):
    """The clock id of another thread's CPU time in this process (Linux's encoding)."""
    return ((~tid) << 3) | 6


def frames(output, device, count):
    """Yields (frame, capture thread CPU seconds since the previous frame) for count frames of
    a new camera streaming output; each frame is released after its turn. (A new camera each
    time: a camera's ready count outlives its stop and init.)"""
    camera = qdc.QuorvexCamera()
    if camera.init(qdc.TOFConnect.CSI, output, device) != 0:
        sys.exit(f"no camera on CSI device {device}")
    before = thread_ids()
    if camera.start() != 0:
        sys.exit(f"camera on CSI device {device} does not start")
    clocks = [thread_cpu_clock(tid) for tid in thread_ids() - before]
    if len(clocks) != 1:
        sys.exit(f"expected one capture thread, found {len(clocks)}")
    try:
        last = time.clock_gettime(clocks[0])
        for _ in range(count):
            frame = camera.requestFrame(2000)
            if frame is None:
                sys.exit("no frame within 2 s")
            now = time.clock_gettime(clocks[0])
            yield frame, now - last
            last = now
            camera.releaseFrame(frame)
    finally:
        camera.stop()


def cpu_timed(action):
    """CPU seconds of this thread that action() took, and its result."""
    start = time.thread_time()
    result = action()
    return time.thread_time() - start, result


def route(output, device, count, caller):
    """Medians of the capture thread's and the caller's CPU seconds per frame, leaving out the
    warm-up frames; caller(frame) returns its own CPU seconds."""
    capture, calls = [], []
    for index, (frame, thread_seconds) in enumerate(frames(output, device, count + WARM_UP_FRAMES)):
        seconds = caller(frame)
        if index >= WARM_UP_FRAMES:
            capture.append(thread_seconds)
            calls.append(seconds)
    return statistics.median(capture), statistics.median(calls)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device", type=int, default=0, help="N of /dev/videoN")
    parser.add_argument("--frames", type=int, default=200)
    args = parser.parse_args()

    module = route(qdc.TOFOutput.DEPTH, args.device, args.frames,
                   lambda f: cpu_timed(lambda: (f.getDepthData(), f.getAmplitudeData()))[0])
    numpy_depth = NumpyDepth()
    reads, formulas = [], []

    def numpy_caller(frame):
        read, raw = cpu_timed(frame.getRawData)
        formula = cpu_timed(lambda: numpy_depth(raw))[0]
        reads.append(read)
        formulas.append(formula)
        return read + formula

    numpy_route = route(qdc.TOFOutput.RAW, args.device, args.frames, numpy_caller)
    del reads[:WARM_UP_FRAMES], formulas[:WARM_UP_FRAMES]

    def us(seconds):
        return seconds * 1e6

    module_total = sum(module)
    numpy_total = sum(numpy_route)
    print(f"Median CPU time per 240 x 180 frame over {args.frames} frames "
          f"(after {WARM_UP_FRAMES} warm-up frames):")
    print(f"  module route: capture thread (depth)          {us(module[0]):9.1f} us")
    print(f"                getDepthData + getAmplitudeData {us(module[1]):9.1f} us")
    print(f"  NumPy route:  capture thread (raw)            {us(numpy_route[0]):9.1f} us")
    print(f"                getRawData                      {us(statistics.median(reads)):9.1f} us")
    print(f"                NumPy depth and amplitude       {us(statistics.median(formulas)):9.1f} us")
    print(f"  NumPy route / module route                    {numpy_total / module_total:9.1f}x")


if __name__ == "__main__":
    main()
