"""Captures one frame and writes its point cloud (x right, y down, z forward, metres) as .ply.

    python3 point_cloud.py [--out cloud.ply] [--min-amplitude 100] [--connect csi|usb]
                           [--index N | --serial S]
"""
import quorvex


def main() -> None:
    parser = quorvex.CameraArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", default="cloud.ply")
    parser.add_argument("--min-amplitude", type=float, default=100.0,
                        help="pixels with less signal are left out")
    options = parser.parse_args()
    with quorvex.Camera(**options.camera) as camera:
        frame = camera.frame(timeout_ms=2000)
        points = quorvex.point_cloud(frame.depth, valid=frame.amplitude >= options.min_amplitude)
        frame.release()
    quorvex.write_ply(options.out, points)
    print(f"{len(points)} points written to {options.out}")


if __name__ == "__main__":
    main()
