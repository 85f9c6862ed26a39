"""The shortest program: ten depth frames, the distance at the centre of each.

    python3 quickstart.py
"""
import quorvex

with quorvex.Camera() as camera:
    for frame in camera.frames(count=10):
        print(f"frame {frame.index}: {frame.depth[90, 120]:.3f} m at the centre")
