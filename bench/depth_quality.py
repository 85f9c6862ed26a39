#!/usr/bin/python3
"""Depth quality of the filters against the truth, with OpenCV's filters beside them.

The frames come from the virtual CSI camera through the camera, looking at the box, ramp and
wall scenes through the noisy sensor model; each scene's truth is what a perfect camera would
measure (quorvex.virtual.scene_truth). For raw depth, each filter alone, the default chain and
OpenCV's medianBlur and bilateralFilter on the same frames, it prints:

- RMSE and 99th-percentile error (mm) over the pixels one surface fills (truth "valid") that
  the filter keeps;
- flying pixels left: near an edge (a pixel whose 3x3 neighbourhood spans surfaces more than
  5 cm apart), a kept pixel more than 5 cm from the nearest and the farthest surface both
  within its own area and within that neighbourhood (a pixel of a steep surface lies on its
  own), as a share of those raw depth has;
- valid pixels lost: truth-valid pixels the filter makes NaN;
- CPU per frame (process CPU time, median of repetitions) and its ratio to cv2.medianBlur 5x5.

    python3 bench/depth_quality.py [--noise low realistic high] [--frames 32] [--repetitions 5]

(It starts itself again under the virtual camera's preload library when needed.)
"""
import argparse
import os
import statistics
import sys
import time

import numpy as np

import QuorvexEmulator as emulator

EDGE = 0.05  # metres: what sets a flying pixel apart from its surfaces
SCENES = ("box", "ramp", "wall")


def restart_under_virtual_camera():
    from quorvex.virtual import LIB_DIR, PRELOAD_LIBRARY
    if emulator.interposed():
        return
    preload = " ".join(filter(None, [PRELOAD_LIBRARY, os.environ.get("LD_PRELOAD")]))
    path = os.pathsep.join(filter(None, [LIB_DIR, os.environ.get("PYTHONPATH")]))
    os.execve(sys.executable, [sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
              dict(os.environ, LD_PRELOAD=preload, PYTHONPATH=path))


def capture(scene, noise, count):
    """count (depth, amplitude) frames of the scene through the camera, the truth of it."""
    import quorvex
    from quorvex.virtual import scene_truth, start_csi_camera
    node = start_csi_camera("raspberry-pi", scene, noise=noise, seed=11)
    with quorvex.Camera() as camera:
        frames = [(f.depth.copy(), f.amplitude.copy()) for f in camera.frames(count=count)]
    del node
    return frames, scene_truth(scene, noise=noise)


def neighbourhood(image, reduce):
    padded = np.pad(image, 1, mode="edge")
    windows = [padded[r:r + image.shape[0], c:c + image.shape[1]]
               for r in range(3) for c in range(3)]
    return reduce(np.stack(windows), axis=0)


def edge_surfaces(truth):
    """Near an edge, and the surfaces a pixel there may lie on: its own area's nearest and
    farthest, and its neighbourhood's."""
    nearest = neighbourhood(truth["nearest"], np.min)
    farthest = neighbourhood(truth["farthest"], np.max)
    surfaces = np.stack([truth["nearest"], truth["farthest"], nearest, farthest])
    return surfaces, farthest - nearest > EDGE


def flying_count(depth, surfaces, edge):
    kept = np.isfinite(depth) & edge
    off_every = (np.abs(depth - surfaces) > EDGE).all(axis=0)
    return int((kept & off_every).sum())


def methods():
    """(name, a function of a frame sequence giving depth frames); stateful filters see the
    frames in order."""
    import cv2
    from quorvex import filters

    def chain_of(text):
        def run(frames):
            chain = filters.parse(text)
            return [chain(depth, amplitude) for depth, amplitude in frames]
        return run

    def opencv(function):
        return lambda frames: [function(depth) for depth, _ in frames]

    rows = [("raw", lambda frames: [depth for depth, _ in frames])]
    rows += [(name, chain_of(name)) for name in filters.NAMES]
    rows.append(("default: " + ",".join(filters.DEFAULT), chain_of("default")))
    rows.append(("cv2.medianBlur 3", opencv(lambda d: cv2.medianBlur(d, 3))))
    rows.append(("cv2.medianBlur 5", opencv(lambda d: cv2.medianBlur(d, 5))))
    rows.append(("cv2.bilateralFilter 5", opencv(
        lambda d: cv2.bilateralFilter(d, 5, sigmaColor=0.05, sigmaSpace=2.0))))
    return rows


def quality(outputs, truth, surfaces):
    valid = truth["valid"]
    errors, lost, flying = [], 0, 0
    for depth in outputs:
        kept = valid & np.isfinite(depth)
        errors.append((depth[kept] - truth["depth"][kept]).astype(np.float64))
        lost += int((valid & ~np.isfinite(depth)).sum())
        flying += flying_count(depth, *surfaces)
    error = np.abs(np.concatenate(errors))
    return {"rmse": 1e3 * float(np.sqrt(np.mean(error ** 2))),
            "p99": 1e3 * float(np.percentile(error, 99)),
            "lost": 100.0 * lost / (valid.sum() * len(outputs)),
            "flying": flying}


def cpu_per_frame(run, frames, repetitions):
    times = []
    for _ in range(repetitions):
        begin = time.process_time_ns()
        run(frames)
        times.append((time.process_time_ns() - begin) / len(frames) / 1e3)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--noise", nargs="+", default=["low", "realistic", "high"],
                        choices=("low", "realistic", "high"))
    parser.add_argument("--frames", type=int, default=32)
    parser.add_argument("--repetitions", type=int, default=5)
    args = parser.parse_args()
    restart_under_virtual_camera()
    rows = methods()
    for noise, scene in ((noise, scene) for noise in args.noise for scene in SCENES):
        frames, truth = capture(scene, noise, args.frames)
        surfaces = edge_surfaces(truth)
        results = [(name, quality(run(frames), truth, surfaces),
                    cpu_per_frame(run, frames, args.repetitions)) for name, run in rows]
        raw_flying = results[0][1]["flying"]
        reference = dict((name, cpu) for name, _, cpu in results)["cv2.medianBlur 5"]
        print(f"\n{scene} scene, {noise} noise, {len(frames)} frames, "
              f"{int(truth['valid'].sum())} valid pixels a frame, {raw_flying} flying in raw "
              f"depth")
        print("| method | RMSE mm | p99 mm | flying left | valid lost | CPU us/frame | "
              "CPU / cv2.medianBlur 5 |")
        print("|---|---|---|---|---|---|---|")
        for name, q, cpu in results:
            left = f"{100.0 * q['flying'] / raw_flying:.1f} %" if raw_flying else "-"
            print(f"| {name} | {q['rmse']:.1f} | {q['p99']:.1f} | {left} | {q['lost']:.2f} % "
                  f"| {cpu:.0f} | {cpu / reference:.2f} |")


if __name__ == "__main__":
    main()
