"""Captures depth frames from the ToF camera, prints a short summary and saves the last
frame as a colour-mapped depth picture beside an amplitude picture.

    python3 depth_capture.py [--connect csi|usb] [--config FILE] [--frames N] [--device N]
                             [--out DIR]

--device is N of /dev/videoN for CSI, the camera's index among USB camera boards for USB;
--config reads a USB camera's configuration file instead of the built-in configuration.
"""
import argparse
import os
import time

import numpy as np
from PIL import Image

import QuorvexDepthCamera as qdc

MIN_AMPLITUDE = 100.0  # weaker pixels carry too little signal for a trustworthy depth
PICTURE_SCALE = 2

# Colour map from near (dark blue) over cyan, green and yellow to far (dark red).
COLOUR_STOPS = np.array([0.0, 0.15, 0.35, 0.5, 0.65, 0.85, 1.0])
COLOURS = np.array([[48, 18, 59], [50, 120, 240], [30, 210, 210], [70, 240, 90],
                    [240, 220, 40], [245, 110, 25], [122, 4, 3]], dtype=float)


def colour_mapped(depth, valid, near, far):
    """An RGB picture of depth between near and far; invalid pixels black."""
    position = np.clip((depth - near) / max(far - near, 1e-6), 0.0, 1.0)
    rgb = np.stack([np.interp(position, COLOUR_STOPS, COLOURS[:, c]) for c in range(3)], axis=-1)
    rgb[~valid] = 0
    return Image.fromarray(rgb.astype(np.uint8), "RGB")


def grey(amplitude):
    """A grey picture of the amplitude, square-root scaled so that dim surfaces show too."""
    top = max(float(np.percentile(amplitude, 99.5)), 1.0)
    level = np.sqrt(np.clip(amplitude / top, 0.0, 1.0)) * 255.0
    return Image.fromarray(level.astype(np.uint8), "L")


def save(picture, path):
    width, height = picture.size
    picture.resize((width * PICTURE_SCALE, height * PICTURE_SCALE), Image.NEAREST).save(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=int, default=90)
    parser.add_argument("--connect", choices=["csi", "usb"], default="csi")
    parser.add_argument("--config", help="configuration file of a USB camera")
    parser.add_argument("--device", type=int, default=0,
                        help="N of /dev/videoN, or the index of a USB camera")
    parser.add_argument("--out", default="out", help="directory for the pictures")
    options = parser.parse_args()

    camera = qdc.QuorvexCamera()
    if options.config is not None:
        opened = camera.initFromFile(qdc.TOFOutput.DEPTH, options.config, 37.5e6, options.device)
    elif options.connect == "usb":
        opened = camera.init(qdc.TOFConnect.USB, qdc.TOFOutput.DEPTH, options.device)
    else:
        opened = camera.init(qdc.TOFConnect.CSI, qdc.TOFOutput.DEPTH, options.device)
    if opened != 0:
        where = f"/dev/video{options.device}" if options.connect == "csi" else \
            f"USB camera {options.device}"
        raise SystemExit(f"cannot open {where}")
    if camera.start() != 0:
        camera.stop()
        raise SystemExit("the camera does not stream")

    captured = 0
    depth = amplitude = None
    began = time.monotonic()
    try:
        while captured < options.frames:
            frame = camera.requestFrame(2000)
            if frame is None:
                continue
            depth, amplitude = frame.getDepthData(), frame.getAmplitudeData()
            camera.releaseFrame(frame)
            captured += 1
            if captured == 1:
                began = time.monotonic()  # the rate counts from the first frame on
    finally:
        elapsed = time.monotonic() - began
        camera.stop()

    valid = amplitude >= MIN_AMPLITUDE
    near, far = (float(depth[valid].min()), float(depth[valid].max())) if valid.any() else (0, 0)
    print(f"frames: {captured}")
    print(f"frames per second: {(captured - 1) / elapsed:.1f}" if elapsed > 0 else "")
    print(f"depth range: {near:.3f} m .. {far:.3f} m "
          f"({100.0 * valid.mean():.0f}% of pixels with amplitude >= {MIN_AMPLITUDE:g})")
    print(f"amplitude: {float(amplitude.min()):.0f} .. {float(amplitude.max()):.0f}")

    os.makedirs(options.out, exist_ok=True)
    depth_path = os.path.join(options.out, "depth.png")
    amplitude_path = os.path.join(options.out, "amplitude.png")
    save(colour_mapped(depth, valid, near, far), depth_path)
    save(grey(amplitude), amplitude_path)
    print(f"saved {depth_path} and {amplitude_path}")


if __name__ == "__main__":
    main()
