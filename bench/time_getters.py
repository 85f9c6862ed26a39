#!/usr/bin/python3
"""CPU time of the out= getters against NumPy's copyto of the same two arrays, in one run.

Each frame is taken as a program takes it: requestFrame wakes the caller, then depth and
amplitude are copied into arrays reused for every frame. On alternate frames the reference,
np.copyto of two arrays of the same size, runs in the getters' place, so that both are timed
right after a wake-up. Prints the medians (thread CPU time) and their ratio. Needs a camera on
the CSI port: a board's, or the virtual camera (quorvex virtual bench/time_getters.py).
"""
import argparse
import statistics
import time

import numpy as np

import QuorvexDepthCamera as qdc


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=400)
    args = parser.parse_args()
    shape = (qdc.FRAME_HEIGHT, qdc.FRAME_WIDTH)
    depth, amplitude = np.zeros(shape, np.float32), np.zeros(shape, np.float32)
    sources = [np.random.default_rng(seed).random(shape, np.float32) for seed in (1, 2)]
    camera = qdc.QuorvexCamera()
    if camera.init(qdc.TOFConnect.CSI, qdc.TOFOutput.DEPTH, 0) != 0 or camera.start() != 0:
        raise SystemExit(f"no camera: {camera.getLastError()}")
    getters, copies = [], []
    try:
        for n in range(args.frames):
            frame = camera.requestFrame(2000)
            if frame is None:
                raise SystemExit(f"no frame: {camera.getLastError()}")
            begin = time.thread_time_ns()
            if n % 2:
                frame.getDepthData(out=depth)
                frame.getAmplitudeData(out=amplitude)
                getters.append(time.thread_time_ns() - begin)
            else:
                np.copyto(depth, sources[0])
                np.copyto(amplitude, sources[1])
                copies.append(time.thread_time_ns() - begin)
            camera.releaseFrame(frame)
    finally:
        camera.stop()
    getters_us, copies_us = statistics.median(getters) / 1e3, statistics.median(copies) / 1e3
    print(f"out= getters {getters_us:.1f} us, copyto {copies_us:.1f} us per frame "
          f"(medians of {len(getters)} and {len(copies)}): ratio {getters_us / copies_us:.2f}")


if __name__ == "__main__":
    main()
