"""Frames read on a thread of their own and handed to the main thread through a queue, with a
clean shutdown on Ctrl-C or after a number of frames.

    python3 consumer_thread.py [--frames N] [--connect csi|usb] [--index N | --serial S]
"""
import queue
import threading
from typing import Optional

import numpy as np
import numpy.typing as npt

import quorvex


def capture(camera: quorvex.Camera, out: "queue.Queue[Optional[npt.NDArray[np.float32]]]",
            done: threading.Event) -> None:
    """Copies each frame's depth into the queue until told to stop; None marks the end."""
    try:
        for frame in camera.frames(timeout_ms=500):
            if done.is_set():
                break
            out.put(frame.depth.copy())  # the frame's own arrays are reused for the next one
    except quorvex.Timeout:
        pass  # the camera went silent: end like a stop
    finally:
        out.put(None)


def main() -> None:
    parser = quorvex.CameraArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=30)
    options = parser.parse_args()
    depths: "queue.Queue[Optional[npt.NDArray[np.float32]]]" = queue.Queue(maxsize=4)
    done = threading.Event()
    with quorvex.Camera(**options.camera) as camera:
        reader = threading.Thread(target=capture, args=(camera, depths, done))
        reader.start()
        received = 0
        try:
            while (depth := depths.get()) is not None:
                received += 1
                if received == options.frames:
                    done.set()
        except KeyboardInterrupt:
            done.set()
        finally:
            done.set()
            reader.join()
    print(f"{received} frames received")


if __name__ == "__main__":
    main()
