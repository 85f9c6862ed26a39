#!/bin/sh
# pip install . into a fresh virtual environment (offline, over Debian's packages), then use the
# installed SDK from another directory: import it, run the quorvex command on the virtual
# camera. Argument: a scratch directory.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SCRATCH=${1:-$(mktemp -d)}
rm -rf "$SCRATCH/venv"
/usr/bin/python3 -m venv --system-site-packages "$SCRATCH/venv"
"$SCRATCH/venv/bin/pip" install --quiet --no-build-isolation --no-index "$ROOT"
cd "$SCRATCH"
"$SCRATCH/venv/bin/python" -c "import quorvex, QuorvexDepthCamera; print('quorvex', quorvex.__version__)"
"$SCRATCH/venv/bin/quorvex" --version
"$SCRATCH/venv/bin/quorvex" virtual -m quorvex list
"$SCRATCH/venv/bin/quorvex" virtual -m quorvex capture --frames 2 --out depth.png
test -s depth.png
