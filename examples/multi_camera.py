"""Several cameras at once: two USB camera boards (by serial number) and a CSI camera, each read
on a thread of its own, their frames paired by capture time; then all three captured on one
trigger.

    quorvex virtual --usb --boards 2 --also-csi examples/multi_camera.py [--pairs N]
"""
import argparse
import queue
import sys
import threading
from typing import List, Tuple

import numpy as np

import quorvex

PAIRING_S = 0.020  # frames this close in capture time count as taken together


def read(camera: quorvex.Camera, out: "queue.Queue[Tuple[float, float]]",
         done: threading.Event) -> None:
    """Puts (capture time, median depth) of each frame until told to stop."""
    for frame in camera.frames(timeout_ms=2000):
        if done.is_set():
            return
        out.put((frame.timestamp, float(np.median(frame.depth))))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--pairs", type=int, default=5)
    options = parser.parse_args()
    serials = [device.id for device in quorvex.list_devices() if device.connect == "usb"][:2]
    if len(serials) < 2:
        sys.exit("multi_camera.py: two USB camera boards and a CSI camera are needed (without "
                 "them: quorvex virtual --usb --boards 2 --also-csi multi_camera.py)")
    cameras = [quorvex.Camera(serial=serial) for serial in serials]
    cameras.append(quorvex.Camera(connect="csi"))
    names = serials + ["/dev/video0"]
    for camera in cameras:
        camera.open()
    try:
        streams: List["queue.Queue[Tuple[float, float]]"] = [queue.Queue() for _ in cameras]
        done = threading.Event()
        readers = [threading.Thread(target=read, args=(camera, stream, done))
                   for camera, stream in zip(cameras, streams)]
        for reader in readers:
            reader.start()
        # Pair each frame of the first camera with the nearest of each other camera's.
        paired = 0
        latest: List[List[Tuple[float, float]]] = [[] for _ in cameras]
        while paired < options.pairs:
            when, depth = streams[0].get(timeout=5)
            for slot in range(1, len(cameras)):
                while not latest[slot] or latest[slot][-1][0] < when:
                    latest[slot].append(streams[slot].get(timeout=5))
            nearest = [min(latest[slot], key=lambda seen: abs(seen[0] - when))
                       for slot in range(1, len(cameras))]
            if all(abs(seen[0] - when) <= PAIRING_S for seen in nearest):
                paired += 1
                apart = max(abs(seen[0] - when) for seen in nearest) * 1000
                depths = ", ".join(f"{d:.2f} m" for d in [depth] + [s[1] for s in nearest])
                print(f"paired {paired}: {depths} ({apart:.1f} ms apart)")
        done.set()
        for reader in readers:
            reader.join()
        # One trigger: a frame from each camera captured after it.
        for shot in range(3):
            frames = quorvex.trigger(cameras, timeout_ms=2000)
            stamps = [frame.timestamp for frame in frames]
            skew = (max(stamps) - min(stamps)) * 1000
            print(f"triggered {shot + 1}: " + ", ".join(
                f"{name} {float(np.median(frame.depth)):.2f} m"
                for name, frame in zip(names, frames)) + f" (skew {skew:.1f} ms)")
            for frame in frames:
                frame.release()
    finally:
        for camera in cameras:
            camera.close()


if __name__ == "__main__":
    main()
