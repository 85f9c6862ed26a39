#!/bin/sh
# pip install . into a fresh virtual environment (offline, over Debian's packages), then use the
# installed SDK from another directory: import it, run every example and every quorvex command
# on the virtual camera. Argument: a scratch directory.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SCRATCH=${1:-$(mktemp -d)}
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
/usr/bin/python3 -m venv --system-site-packages "$SCRATCH/venv"
"$SCRATCH/venv/bin/pip" install --quiet --no-build-isolation --no-index "$ROOT"
cd "$SCRATCH"
PY="$SCRATCH/venv/bin/python"
QUORVEX="$SCRATCH/venv/bin/quorvex"
step() { echo "== $*"; "$@"; }
# OpenCV's Qt windows look for a desktop session bus, which can block without end where there
# is none: point them at no bus at all.
export DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null

step "$PY" -c "import quorvex, QuorvexDepthCamera; print('quorvex', quorvex.__version__)"
# A user's program type-checks against what pip installed alone (the package's py.typed and the
# module's stub package), with no search path pointing into the build.
cat > user_program.py <<'PROGRAM'
import QuorvexDepthCamera as q
import quorvex


def centre_depth(camera: quorvex.Camera) -> float:
    return float(camera.frame().depth[90, 120])


def open_native() -> q.QuorvexCamera:
    camera = q.QuorvexCamera()
    camera.init(q.TOFConnect.CSI, q.TOFOutput.DEPTH, 0)
    return camera
PROGRAM
step env -u MYPYPATH "$PY" -m mypy --strict --no-incremental user_program.py
step "$QUORVEX" --version
step "$QUORVEX" virtual -m quorvex list
step "$QUORVEX" virtual quorvex list
step "$QUORVEX" virtual --usb -m quorvex list
step "$QUORVEX" virtual -m quorvex capture --frames 2 --out depth.png
step "$QUORVEX" virtual -m quorvex capture --frames 2 --out cloud.ply
step "$QUORVEX" virtual --scene ramp -m quorvex record --frames 3 --out ramp.npz
step "$QUORVEX" replay ramp.npz -m quorvex capture --frames 2 --out replayed.npz
step xvfb-run -a "$QUORVEX" virtual -m quorvex view --frames 10 --screenshot view.png
for example in "$ROOT"/examples/*.py; do
    case "$(basename "$example")" in
        live_view.py) step xvfb-run -a "$QUORVEX" virtual "$example" --frames 10 ;;
        multi_camera.py) step "$QUORVEX" virtual --usb --boards 2 --also-csi "$example" --pairs 3 ;;
        *) step "$QUORVEX" virtual "$example" ;;
    esac
done
# Two frames to a picture or a point cloud: one file each.
for file in depth-2.png cloud-2.ply ramp.npz replayed.npz view.png; do test -s "$file"; done
echo "installed SDK: every command and example ran"
