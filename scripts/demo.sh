#!/bin/sh
# The README's main job: installs and builds everything, then captures depth frames from the CSI
# ToF camera at /dev/video0 - or, when there is none, from the virtual camera of the emulator -
# prints a summary and saves out/depth.png and out/amplitude.png.
# Environment: VIRTUAL=1 (use the virtual camera even when /dev/video0 exists), BOARD (virtual
# camera's host board: raspberry-pi, jetson-nano, jetson-xavier-nx), SCENE (box, ramp, plane,
# wall), OUT (picture directory). Extra arguments go to the example.
# CONNECT=usb takes the USB camera instead (the virtual one when no camera board is plugged
# in), with the built-in configuration, or with a configuration file: CONFIG=path/to/file.cfg
# (a USB camera's, so it implies CONNECT=usb).
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# A wrong CONFIG is told at once, not after the build.
if [ -n "${CONFIG:-}" ]; then
    if [ "${CONNECT:-usb}" != usb ]; then
        echo "CONFIG is a USB camera's configuration file: leave CONNECT unset or set it to usb" >&2
        exit 2
    fi
    if [ ! -r "$CONFIG" ] || [ -d "$CONFIG" ]; then
        echo "CONFIG=$CONFIG: no readable file there; CONFIG takes the path of a USB camera's" \
             "configuration file, e.g. CONFIG=config/quorvex_tof_240x180.cfg" >&2
        exit 2
    fi
    CONNECT=usb
fi
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
export BUILD_DIR
"$ROOT/scripts/setup.sh"

OUT=${OUT:-$ROOT/out}
export PYTHONPATH="$BUILD_DIR/lib${PYTHONPATH:+:$PYTHONPATH}"
EXAMPLE="$ROOT/examples/depth_capture.py"
if [ "${CONNECT:-csi}" = usb ]; then
    set -- --connect usb ${CONFIG:+--config "$CONFIG"} "$@"
    # Camera boards announce themselves with one of two vendor ids.
    if [ "${VIRTUAL:-0}" != 1 ] && grep -qsxE '52cb|04b4' /sys/bus/usb/devices/*/idVendor; then
        exec /usr/bin/python3 "$EXAMPLE" --out "$OUT" "$@"
    fi
    echo "No USB camera board: using the virtual USB camera (${SCENE:-box} scene)"
    exec /usr/bin/python3 "$BUILD_DIR/lib/quorvex_virtual.py" --usb --scene "${SCENE:-box}" \
        "$EXAMPLE" --out "$OUT" "$@"
fi
if [ -e /dev/video0 ] && [ "${VIRTUAL:-0}" != 1 ]; then
    exec /usr/bin/python3 "$EXAMPLE" --out "$OUT" "$@"
fi
if [ "${VIRTUAL:-0}" = 1 ]; then
    echo "VIRTUAL=1: using the virtual CSI camera (${BOARD:-raspberry-pi}, ${SCENE:-box} scene)"
else
    echo "No camera at /dev/video0: using the virtual CSI camera" \
         "(${BOARD:-raspberry-pi}, ${SCENE:-box} scene)"
fi
exec /usr/bin/python3 "$BUILD_DIR/lib/quorvex_virtual.py" --board "${BOARD:-raspberry-pi}" \
    --scene "${SCENE:-box}" "$EXAMPLE" --out "$OUT" "$@"
