"""Live colour-mapped depth in a window, with frames per second; q or Esc quits.

    python3 live_view.py [--frames N] [--connect csi|usb] [--index N | --serial S]
"""
import sys
import time

# Debian's OpenCV 4.6 ships no type information, which mypy --strict refuses; an OpenCV that
# ships it (pip's opencv-python from 4.8 on) needs no ignore, and mypy then says it is unused.
import cv2  # type: ignore[import]
import numpy as np

import quorvex


def main() -> int:
    parser = quorvex.CameraArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, help="stop after this many frames")
    options = parser.parse_args()
    problem = quorvex.display_problem()
    if problem is not None:  # Qt would abort the program at the first window
        print(f"live_view.py: the live view {problem}", file=sys.stderr)
        return 1
    began = time.monotonic()
    with quorvex.Camera(**options.camera) as camera:
        for shown, frame in enumerate(camera.frames(count=options.frames), start=1):
            rgb = quorvex.colorize(frame.depth, near=0.3, far=4.0,
                                   valid=frame.amplitude >= 100)
            picture = cv2.resize(np.ascontiguousarray(rgb[..., ::-1]), None, fx=3, fy=3,
                                 interpolation=cv2.INTER_NEAREST)
            rate = shown / max(time.monotonic() - began, 1e-6)
            cv2.putText(picture, f"{rate:.1f} fps", (8, 24), cv2.FONT_HERSHEY_SIMPLEX, 0.7,
                        (255, 255, 255), 2)
            cv2.imshow("depth", picture)
            if (cv2.waitKey(1) & 0xFF) in (ord("q"), 27):
                break
    cv2.destroyAllWindows()
    return 0


if __name__ == "__main__":
    sys.exit(main())
