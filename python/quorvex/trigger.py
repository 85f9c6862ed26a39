"""One frame from each of several cameras, all captured after one moment."""
from __future__ import annotations

import threading
import time
from typing import List, Optional, Sequence

from .camera import Camera, CameraError, Frame, Timeout


def trigger(cameras: Sequence[Camera], timeout_ms: int = 1000) -> List[Frame]:
    """Returns one frame per running camera, in the order given: for each, the first group
    whose capture time (its ``timestamp``) is at or after the call; frames captured before are
    released unread.
    The cameras keep streaming, each on its own clock: their capture times lie within one
    group period of each other, plus what each camera's transport adds to its time stamp;
    ``max(f.timestamp) - min(f.timestamp)`` is the skew of the set. Raises ``Timeout`` (or the
    camera's error) when a camera gives no such frame within timeout_ms. Release the frames
    when done."""
    at = time.monotonic()
    deadline = at + timeout_ms / 1000
    frames: List[Optional[Frame]] = [None] * len(cameras)
    errors: List[Optional[BaseException]] = [None] * len(cameras)

    def take(slot: int, camera: Camera) -> None:
        late = Timeout(f"no frame from {camera!r} captured within {timeout_ms} ms of the trigger")
        try:
            while True:
                left = int((deadline - time.monotonic()) * 1000)
                if left <= 0:
                    raise late
                try:
                    frame = camera.frame(left)
                except Timeout:
                    raise late from None
                if frame.timestamp >= at:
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
    for thread in threads:
        thread.join()
    failed = next((error for error in errors if error is not None), None)
    if failed is not None:
        for frame in frames:
            if frame is not None:
                frame.release()
        raise failed if isinstance(failed, CameraError) else CameraError(str(failed))
    return [frame for frame in frames if frame is not None]
