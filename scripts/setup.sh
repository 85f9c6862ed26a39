#!/bin/sh
# Installs the missing Debian packages, then configures and builds into build/ (or $BUILD_DIR).
# Extra arguments are passed to cmake's configure step.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# Installed for this machine's architecture (or for all): the aarch64 checks put some of the
# same -dev packages there for arm64 too, which the build cannot use.
ARCH=$(dpkg --print-architecture)
installed() {
    dpkg-query -W -f='${Status} ${Architecture}\n' "$1" 2>/dev/null |
        grep -q -E "^install ok installed ($ARCH|all)\$"
}
missing=""
for pkg in $(grep -v '^#' "$ROOT/scripts/debian-packages.txt"); do
    installed "$pkg" || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    echo "Installing Debian packages:$missing"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi

cmake -S "$ROOT" -B "$BUILD_DIR" "$@"
cmake --build "$BUILD_DIR" -j "$(nproc)"
