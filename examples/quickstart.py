"""The shortest program: ten depth frames, the distance at the centre of each.

    python3 quickstart.py [--connect csi|usb] [--index N | --serial S]
"""
import quorvex

options = quorvex.CameraArgumentParser(description=__doc__.split("\n\n")[0]).parse_args()
with quorvex.Camera(**options.camera) as camera:
    for frame in camera.frames(count=10):
        print(f"frame {frame.index}: {frame.depth[90, 120]:.3f} m at the centre")
