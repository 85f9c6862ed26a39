#!/usr/bin/python3
"""Per-frame time of the module's depth output against the same formula in NumPy on raw frames.

The module computes depth and amplitude on its capture thread; a caller reads them with
getDepthData and getAmplitudeData. Without it, a caller would read getRawData and run the
formula below. Needs a camera that delivers frames on the CSI port: a board's, or the virtual
camera of the emulator, run under its environment as the demo is.
"""
import argparse
import statistics
import sys
import time

import numpy as np

import QuorvexDepthCamera as qdc

PI = np.float32(3.14159274)
LIGHT_SPEED = np.float32(300000000.0)
DEFAULT_FREQUENCY = np.float32(37500000.0)


def numpy_depth(raw, frequency=DEFAULT_FREQUENCY):
    """Depth and amplitude of a (180, 960) raw frame, with the module's precisions and order."""
    phases = raw.reshape(180, 4, 240).astype(np.int32)
    s0, s1, s2, s3 = (phases[:, k, :] for k in range(4))
    if frequency >= np.float32(37600000.0):
        q, i = s1 - s3, s2 - s0
    else:
        q, i = s2 - s0, s3 - s1
    phase = np.arctan2(q.astype(np.float64), i.astype(np.float64)).astype(np.float32)
    phase = np.where(phase < 0, phase + (PI + PI), phase)
    scale = LIGHT_SPEED / ((np.float32(4.0) * PI) * frequency)
    amplitude = (np.sqrt((i * i + q * q).astype(np.float64)) * 0.5).astype(np.float32)
    return phase * scale, amplitude


def frames(output, device, count):
    """Yields count frames of a new camera streaming output; each is released after its turn.
    (A new camera each time: a camera's ready count outlives its stop and init.)"""
    camera = qdc.QuorvexCamera()
    if camera.init(qdc.TOFConnect.CSI, output, device) != 0 or camera.start() != 0:
        sys.exit(f"no camera on CSI device {device}")
    try:
        for _ in range(count):
            frame = camera.requestFrame(2000)
            if frame is None:
                sys.exit("no frame within 2 s")
            yield frame
            camera.releaseFrame(frame)
    finally:
        camera.stop()


def timed(action):
    """Seconds action() took, and its result."""
    start = time.perf_counter()
    result = action()
    return time.perf_counter() - start, result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--device", type=int, default=0, help="N of /dev/videoN")
    parser.add_argument("--frames", type=int, default=200)
    args = parser.parse_args()

    module = [timed(lambda: (f.getDepthData(), f.getAmplitudeData()))[0]
              for f in frames(qdc.TOFOutput.DEPTH, args.device, args.frames)]
    reads, formulas = [], []
    for frame in frames(qdc.TOFOutput.RAW, args.device, args.frames):
        seconds, raw = timed(frame.getRawData)
        reads.append(seconds)
        formulas.append(timed(lambda: numpy_depth(raw))[0])

    def us(samples):
        return statistics.median(samples) * 1e6

    print(f"Median per 240 x 180 frame over {args.frames} frames:")
    print(f"  getDepthData + getAmplitudeData     {us(module):9.1f} us")
    print(f"  getRawData                          {us(reads):9.1f} us")
    print(f"  NumPy depth and amplitude from raw  {us(formulas):9.1f} us")
    print(f"  NumPy route / module route          {(us(reads) + us(formulas)) / us(module):9.1f}x")
    print("  (the module's own conversion runs on its capture thread: see bench_depth)")


if __name__ == "__main__":
    main()
