"""What can go wrong and how a program hears of it: a camera that is not there, one that does
not stream, and one that goes silent.

    python3 error_handling.py [--connect csi|usb] [--index N | --serial S]
"""
import logging
import sys

import quorvex


def main() -> int:
    options = quorvex.CameraArgumentParser(description=__doc__.split("\n\n")[0]).parse_args()
    logging.basicConfig(level=logging.INFO, format="%(name)s: %(message)s")
    try:
        with quorvex.Camera(**options.camera) as camera:
            frame = camera.frame(timeout_ms=2000)
            print(f"frame {frame.index} at {frame.timestamp:.3f} s")
            frame.release()
    except quorvex.Timeout as error:
        print(f"the camera is silent: {error}", file=sys.stderr)
        return 2
    except quorvex.CameraError as error:
        # The message carries the camera's reason: the device path, the system error, a hint.
        print(f"cannot use the camera: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
