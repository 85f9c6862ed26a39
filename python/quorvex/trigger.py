"""One frame from each of several cameras, all captured after one moment."""
from __future__ import annotations

import threading
import time
from typing import List, Optional, Sequence

from . import arguments
from .camera import Camera, CameraError, Frame, Timeout

# How long a camera's thread waits at a time: a trigger without a time-out still ends soon
# after the caller's thread is interrupted.
WAIT_SLICE_MS = 50


def trigger(cameras: Sequence[Camera], timeout_ms: int = 1000) -> List[Frame]:
    """Returns one frame per running camera, in the order given: for each, the first group
    whose capture time (its ``timestamp``) is at or after the call; frames captured before are
    released unread.
    The cameras keep streaming, each on its own clock: their capture times lie within one
    group period of each other, plus what each camera's transport adds to its time stamp;
    ``max(f.timestamp) - min(f.timestamp)`` is the skew of the set. Raises ``Timeout`` (or the
    camera's error) when a camera gives no such frame within timeout_ms (0 to 32767; a
    negative one waits without limit, until Ctrl-C). Release the frames when done."""
    timeout_ms = arguments.timeout(timeout_ms)
    at = time.monotonic()
    deadline = None if timeout_ms < 0 else at + timeout_ms / 1000
    frames: List[Optional[Frame]] = [None] * len(cameras)
    errors: List[Optional[BaseException]] = [None] * len(cameras)
    abandoned = threading.Event()

    def take(slot: int, camera: Camera) -> None:
        late = Timeout(f"no frame from {camera!r} captured within {timeout_ms} ms of the trigger")
        try:
            while not abandoned.is_set():
                wait = WAIT_SLICE_MS
                if deadline is not None:
                    wait = min(wait, int((deadline - time.monotonic()) * 1000))
                    if wait <= 0:
                        raise late
                try:
                    frame = camera.frame(wait)
                except Timeout:
                    continue
                if frame.timestamp >= at and not abandoned.is_set():
                    frames[slot] = frame
                    return
                frame.release()
        except BaseException as error:  # handed to the caller's thread
            errors[slot] = error

    # Each camera waits on its own thread: the waits release the interpreter.
    threads = [threading.Thread(target=take, args=(slot, camera), name=f"qvx-trigger-{slot}")
               for slot, camera in enumerate(cameras)]
    for thread in threads:
        thread.start()
    try:
        for thread in threads:
            thread.join()
    except BaseException:
        # Interrupted (Ctrl-C): the threads end within a slice, and no frame stays lent.
        abandoned.set()
        for thread in threads:
            thread.join()
        _release(frames)
        raise
    failed = next((error for error in errors if error is not None), None)
    if failed is not None:
        _release(frames)
        raise failed if isinstance(failed, CameraError) else CameraError(str(failed))
    return [frame for frame in frames if frame is not None]


def _release(frames: Sequence[Optional[Frame]]) -> None:
    for frame in frames:
        if frame is not None:
            frame.release()
