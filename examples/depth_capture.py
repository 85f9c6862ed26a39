"""Captures depth frames from the ToF camera, prints a short summary and saves the last
frame as a colour-mapped depth picture beside an amplitude picture.

    python3 depth_capture.py [--connect csi|usb] [--index N | --serial S] [--config FILE]
                             [--frames N] [--out DIR] [--wait S]

--index is N of /dev/videoN for CSI, the camera's index among USB camera boards for USB;
--config reads a USB camera's configuration file instead of the built-in configuration.
"""
import argparse
import os
import time
from typing import Optional

import numpy as np
import numpy.typing as npt
from PIL import Image, ImageDraw

import quorvex

MIN_AMPLITUDE = 100.0  # weaker pixels carry too little signal for a trustworthy depth
PICTURE_SCALE = 2
BAR_WIDTH, BAR_GAP, LABEL_WIDTH, TICKS = 16, 8, 56, 5


def colour_mapped(depth: npt.NDArray[np.float32], valid: npt.NDArray[np.bool_], near: float,
                  far: float) -> Image.Image:
    """A picture of depth between near and far (turbo colour map, invalid pixels black) with a
    colour bar in metres at its right."""
    picture = Image.fromarray(quorvex.colorize(depth, near, far, valid)).resize(
        (depth.shape[1] * PICTURE_SCALE, depth.shape[0] * PICTURE_SCALE), Image.NEAREST)
    height = picture.height
    canvas = Image.new("RGB", (picture.width + 2 * BAR_GAP + BAR_WIDTH + LABEL_WIDTH, height),
                       "white")
    canvas.paste(picture, (0, 0))
    levels = np.linspace(far, near, height, dtype=np.float32)[:, None].repeat(BAR_WIDTH, axis=1)
    canvas.paste(Image.fromarray(quorvex.colorize(levels, near, far)),
                 (picture.width + BAR_GAP, 0))
    draw = ImageDraw.Draw(canvas)
    for k in range(TICKS):
        metres = far - (far - near) * k / (TICKS - 1)
        y = min(int(k * (height - 1) / (TICKS - 1)), height - 12)
        draw.text((picture.width + 2 * BAR_GAP + BAR_WIDTH, y), f"{metres:.2f} m", fill="black")
    return canvas


def grey(amplitude: npt.NDArray[np.float32]) -> Image.Image:
    """A grey picture of the amplitude, square-root scaled so that dim surfaces show too."""
    top = max(float(np.percentile(amplitude, 99.5)), 1.0)
    level = np.sqrt(np.clip(amplitude / top, 0.0, 1.0)) * 255.0
    return Image.fromarray(level.astype(np.uint8), "L")


def save(picture: Image.Image, path: str) -> None:
    width, height = picture.size
    picture.resize((width * PICTURE_SCALE, height * PICTURE_SCALE), Image.NEAREST).save(path)


def positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def main() -> None:
    parser = quorvex.CameraArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--frames", type=positive, default=90)
    parser.add_argument("--config", help="configuration file of a USB camera")
    parser.add_argument("--out", default="out", help="directory for the pictures")
    parser.add_argument("--wait", type=positive, default=5,
                        help="seconds without a frame (at most 32) after which the camera counts "
                             "as silent")
    options = parser.parse_args()
    if options.config is not None and options.camera["connect"] != "usb":
        parser.error("--config describes a USB camera: add --connect usb")
    if options.wait > 32:
        parser.error(f"--wait {options.wait}: a camera waits at most 32 s for a frame")

    captured = 0
    depth: Optional[npt.NDArray[np.float32]] = None
    amplitude: Optional[npt.NDArray[np.float32]] = None
    try:
        with quorvex.Camera(**options.camera, config=options.config) as camera:
            began = time.monotonic()
            while captured < options.frames:
                try:
                    frame = camera.frame(timeout_ms=options.wait * 1000)
                except quorvex.Timeout:
                    break
                depth, amplitude = frame.depth, frame.amplitude
                frame.release()
                captured += 1
                if captured == 1:
                    began = time.monotonic()  # the rate counts from the first frame on
            elapsed = time.monotonic() - began
    except quorvex.CameraError as error:
        raise SystemExit(f"cannot use the camera: {error}") from None

    if depth is None or amplitude is None:
        raise SystemExit(f"no frame from the camera in {options.wait} s")
    if captured < options.frames:
        print(f"the camera went silent after {captured} frames")
    valid = amplitude >= MIN_AMPLITUDE
    near, far = 0.0, 0.0
    if valid.any():
        near, far = float(depth[valid].min()), float(depth[valid].max())
    print(f"frames: {captured}")
    if captured > 1 and elapsed > 0:
        print(f"frames per second: {(captured - 1) / elapsed:.1f}")
    print(f"depth range: {near:.3f} m .. {far:.3f} m "
          f"({100.0 * valid.mean():.0f}% of pixels with amplitude >= {MIN_AMPLITUDE:g})")
    print(f"amplitude: {float(amplitude.min()):.0f} .. {float(amplitude.max()):.0f}")

    os.makedirs(options.out, exist_ok=True)
    depth_path = os.path.join(options.out, "depth.png")
    amplitude_path = os.path.join(options.out, "amplitude.png")
    colour_mapped(depth, valid, near, far).save(depth_path)
    save(grey(amplitude), amplitude_path)
    print(f"saved {depth_path} and {amplitude_path}")


if __name__ == "__main__":
    main()
