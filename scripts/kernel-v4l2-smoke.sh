#!/bin/sh
# The sensors against a real Linux kernel: boots Debian's packaged kernel in QEMU (TCG, no KVM)
# and runs, in one boot, the suites QUORVEX_KERNEL_SUITES names (default "v4l2 usb"):
#   v4l2  v4l2loopback at /dev/video0, a feeder playing a Raspberry Pi's phase frames into it
#         and kernel_camera_smoke driving the CSI sensor and the camera on the capture side;
#   usb   dummy_hcd with two emulated boards served by usb_board_gadget through FunctionFS
#         (one high-speed, one SuperSpeed) and kernel_usb_smoke driving the driver library and
#         the USB camera through usbfs.
#
#   scripts/kernel-v4l2-smoke.sh [BUILD_DIR]          run (default build/, built beforehand)
#   scripts/kernel-v4l2-smoke.sh --install            install and build the module only
#   scripts/kernel-v4l2-smoke.sh --if-installed [BUILD_DIR]
#                                                     run, or skip (status 77) when not installed
#
# Installs what is missing with apt-get (sudo when not root): linux-image-amd64 and its headers,
# v4l2loopback-dkms, busybox-static, qemu-system-x86 (about 95 MB, a few minutes the first
# time). The module is built once per kernel and module version (about 5 s) into
# $QUORVEX_KERNEL_CACHE (default ~/.cache/quorvex-kernel-smoke). The virtual
# machine runs on instruction-counted time (-icount shift=0,sleep=off): plain TCG wakes the
# feeder late and smears its 1.5 ms bursts over up to 15 ms. Exit status: 0 when every test in
# the guest passed and no program there made a sanitizer report; the console log is kept in
# BUILD_DIR/kernel-smoke/SUITES/console.log (one directory per suite list, so that ctest may
# run the suites' entries side by side).
# Prints "kernel-smoke: <suite> took N s" for each suite, from the guest's clock.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MODE=run
case "${1:-}" in
    --install | --if-installed) MODE=${1#--}; shift ;;
esac
BUILD_DIR=${1:-$ROOT/build}
SUITES=${QUORVEX_KERNEL_SUITES:-v4l2 usb}
CACHE=${QUORVEX_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-kernel-smoke}
# Boot, tests and power-off take 20 to 40 s on one TCG vCPU; a hung guest ends here.
BOOT_TIMEOUT=${QUORVEX_KERNEL_TIMEOUT:-300}
PACKAGES="linux-image-amd64 linux-headers-amd64 v4l2loopback-dkms busybox-static qemu-system-x86
xz-utils"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

step() { printf '%s kernel-v4l2-smoke: %s\n' "$(date +%T)" "$*"; }

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
if [ -n "$missing" ] && [ "$MODE" = if-installed ]; then
    echo "kernel-v4l2-smoke: skipped, not installed:$missing" \
        "(scripts/kernel-v4l2-smoke.sh --install installs them, as root or with sudo)"
    exit 77
fi
if [ -n "$missing" ]; then
    step "installing$missing"
    $SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq \
        --no-install-recommends $missing
fi

# The kernel the metapackages point at, e.g. linux-image-6.1.0-58-amd64 -> 6.1.0-58-amd64.
KVER=$(dpkg-query -W -f='${Depends}' linux-image-amd64 | sed -n 's/^linux-image-\([^ ,]*\).*/\1/p')
LOOPBACK_VERSION=$(dpkg-query -W -f='${Version}' v4l2loopback-dkms | sed 's/-[^-]*$//')
KERNEL=/boot/vmlinuz-$KVER
[ -r "$KERNEL" ] || { echo "kernel-v4l2-smoke: cannot read $KERNEL" >&2; exit 1; }

# v4l2loopback sizes Y12 as packed 12-bit pixels (360 bytes a line); V4L2's Y12, which capture
# drivers deliver, holds each pixel in a 16-bit word. The module is built with that size.
MODULE=$CACHE/$KVER/v4l2loopback-$LOOPBACK_VERSION-y12w16.ko
if [ ! -f "$MODULE" ]; then
    step "building v4l2loopback $LOOPBACK_VERSION for $KVER"
    source=$CACHE/$KVER/v4l2loopback-$LOOPBACK_VERSION-source
    rm -rf "$source"
    mkdir -p "$source"
    cp -r "/usr/src/v4l2loopback-$LOOPBACK_VERSION/." "$source"
    sed -i '/fourcc = V4L2_PIX_FMT_Y12,/{n;s/depth = 12,/depth = 16,/}' \
        "$source/v4l2loopback_formats.h"
    grep -A1 'fourcc = V4L2_PIX_FMT_Y12,' "$source/v4l2loopback_formats.h" | grep -q 'depth = 16,' ||
        { echo "kernel-v4l2-smoke: cannot size Y12 in this v4l2loopback" >&2; exit 1; }
    make -s -C "/usr/src/linux-headers-$KVER" M="$source" modules >"$source.log" 2>&1 ||
        { cat "$source.log" >&2; exit 1; }
    cp "$source/v4l2loopback.ko" "$MODULE.tmp"
    mv "$MODULE.tmp" "$MODULE"
fi
[ "$MODE" != install ] || exit 0

BUILD_DIR=$(cd "$BUILD_DIR" && pwd)
PROGRAMS=""
for suite in $SUITES; do
    case "$suite" in
        v4l2) PROGRAMS="$PROGRAMS kernel_camera_smoke kernel_phase_feeder" ;;
        usb) PROGRAMS="$PROGRAMS kernel_usb_smoke usb_board_gadget" ;;
        *) echo "kernel-v4l2-smoke: unknown suite $suite (v4l2, usb)" >&2; exit 1 ;;
    esac
done
for program in $PROGRAMS; do
    [ -x "$BUILD_DIR/bin/$program" ] || {
        echo "kernel-v4l2-smoke: $BUILD_DIR/bin/$program is missing; build it first" >&2
        exit 1
    }
    # The guest is x86-64: a cross build (aarch64) has nothing to run in it.
    if ! readelf -h "$BUILD_DIR/bin/$program" | grep -q 'Machine:.*X86-64'; then
        echo "kernel-v4l2-smoke: skipped, $BUILD_DIR/bin/$program is not an x86-64 program"
        exit 77
    fi
done

# A module of the packaged kernel, decompressed when the package ships it compressed.
kernel_module() {
    found=$(find "/lib/modules/$KVER/kernel" -name "$1.ko*" | head -n 1)
    case "$found" in
        *.xz) xz -dc "$found" ;;
        *) cat "$found" ;;
    esac
}

step "making the initramfs"
WORK=$BUILD_DIR/kernel-smoke/$(echo $SUITES | tr " " -)
rm -rf "$WORK"
tree=$WORK/root
mkdir -p "$tree/bin" "$tree/lib/modules" "$tree/smoke" "$tree/proc" "$tree/sys" "$tree/dev" \
    "$tree/tmp"
cp /bin/busybox "$tree/bin/busybox"
# The USB suite's modules, in the order they load: host and gadget cores, configfs gadgets,
# FunctionFS and dummy_hcd, which joins a virtual host controller to virtual device controllers.
USB_MODULES="usb-common usbcore udc-core configfs libcomposite usb_f_fs dummy_hcd"
for module in mc videodev $USB_MODULES; do
    kernel_module "$module" >"$tree/lib/modules/$module.ko"
done
cp "$MODULE" "$tree/lib/modules/v4l2loopback.ko"
cp "$ROOT/config/quorvex_tof_240x180.cfg" "$tree/smoke/"
echo "$SUITES" >"$tree/smoke/suites"
echo "$USB_MODULES" >"$tree/smoke/usb-modules"
for program in $PROGRAMS; do
    strip -o "$tree/smoke/$program" "$BUILD_DIR/bin/$program"
    # Every shared library at the path the dynamic loader looks for it (the build's own under
    # the build directory, which may lie below /tmp: nothing is mounted over it in the guest).
    ldd "$BUILD_DIR/bin/$program" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p' |
        while read -r library; do
            mkdir -p "$tree$(dirname "$library")"
            [ -e "$tree$library" ] || cp -L "$library" "$tree$library"
        done
done
cat >"$tree/init" <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
v4l2() {
    insmod /lib/modules/mc.ko && insmod /lib/modules/videodev.ko &&
        insmod /lib/modules/v4l2loopback.ko devices=1 video_nr=0 max_buffers=8 card_label=smoke &&
        /smoke/kernel_camera_smoke --gtest_color=no
}
# Two controllers (dummy_udc.0 and .1), each able to connect at high speed or SuperSpeed.
usb() {
    for module in $(cat /smoke/usb-modules); do
        case $module in
            dummy_hcd) insmod /lib/modules/$module.ko is_super_speed=1 num=2 ;;
            *) insmod /lib/modules/$module.ko ;;
        esac || return
    done
    mount -t configfs none /sys/kernel/config && /smoke/kernel_usb_smoke --gtest_color=no
}
for suite in $(cat /smoke/suites); do
    started=$(date +%s)
    $suite
    status=$?
    echo "kernel-smoke: $suite took $(($(date +%s) - started)) s"
    echo "KERNEL-SMOKE-STATUS $suite $status"
done
poweroff -f
EOF
chmod +x "$tree/init"
(cd "$tree" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$WORK/initramfs.gz"

step "booting $KVER (timeout ${BOOT_TIMEOUT}s)"
started=$(date +%s)
status=0
timeout --kill-after=10 "$BOOT_TIMEOUT" qemu-system-x86_64 -machine q35,accel=tcg -cpu max \
    -smp 1 -m 512 -icount shift=0,sleep=off -nographic -no-reboot -nodefaults -serial stdio \
    -kernel "$KERNEL" -initrd "$WORK/initramfs.gz" \
    -append "console=ttyS0 panic=-1 quiet loglevel=4" </dev/null >"$WORK/console.log" 2>&1 ||
    status=$?
cat "$WORK/console.log"
step "guest ran $(($(date +%s) - started)) s"
if [ $status -ne 0 ]; then
    echo "kernel-v4l2-smoke: qemu ended with status $status (124: timed out)" >&2
    exit 1
fi
failed=""
for suite in $SUITES; do
    result=$(sed -n "s/^KERNEL-SMOKE-STATUS $suite \([0-9]*\).*/\1/p" "$WORK/console.log" | tail -n 1)
    [ "$result" = 0 ] || failed="$failed $suite (guest status ${result:-missing})"
done
if [ -n "$failed" ]; then
    echo "kernel-v4l2-smoke: FAILED:$failed" >&2
    exit 1
fi
# In sanitizer builds a report fails the run wherever it came from: the feeder and the gadgets
# are ended by the tests, which never see how they would have exited.
if grep -qE 'ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer|runtime error:' "$WORK/console.log"; then
    echo "kernel-v4l2-smoke: FAILED: sanitizer reports in the guest (see the console above)" >&2
    exit 1
fi
step "passed"
