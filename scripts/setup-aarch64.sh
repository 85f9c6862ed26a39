#!/bin/sh
# Readies the host for the aarch64 checks: the cross compilers, qemu-user registered for aarch64
# programs through binfmt_misc, and the arm64 libraries of the quick depth check
# (scripts/test-aarch64-depth.sh) through Debian multiarch.
# With a directory argument it also puts there a fresh arm64 Debian root file system, the cross
# build's sysroot and the user space the suites run in (scripts/test-aarch64.sh). It is built
# once with mmdebstrap from scripts/debian-packages-arm64.txt and kept as a tarball in
# $QUORVEX_CACHE (default /var/cache/quorvex) named after the list's checksum, so a changed
# list builds a new one; restoring it takes seconds.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

missing=""
for pkg in g++-aarch64-linux-gnu qemu-user-static binfmt-support mmdebstrap zstd \
        libhwy-dev:arm64 libgtest-dev:arm64; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done
if [ -n "$missing" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        $SUDO dpkg --add-architecture arm64
    fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=900 \
        $missing
fi

# qemu must be opened when it is registered (flag F), so that it also runs programs inside a
# chroot, which has no qemu of its own.
BINFMT=/proc/sys/fs/binfmt_misc
[ -e "$BINFMT/register" ] || $SUDO mount -t binfmt_misc binfmt_misc "$BINFMT"
[ -e "$BINFMT/qemu-aarch64" ] || $SUDO update-binfmts --enable qemu-aarch64
if ! grep -q '^flags: .*F' "$BINFMT/qemu-aarch64"; then
    echo "qemu-aarch64 is registered without the F flag: $(cat "$BINFMT/qemu-aarch64")" >&2
    exit 1
fi

[ $# -ge 1 ] || exit 0
ROOTFS=$1
CACHE=${QUORVEX_CACHE:-/var/cache/quorvex}
SUITE=bookworm
MIRROR=http://deb.debian.org
KEY=$( (echo "$SUITE $MIRROR"; grep -v '^#' "$ROOT/scripts/debian-packages-arm64.txt") |
    sha256sum | cut -c1-16)
TARBALL=$CACHE/arm64-rootfs-$KEY.tar.zst
if [ ! -f "$TARBALL" ]; then
    echo "Building the arm64 root file system $TARBALL (a few minutes, once)"
    $SUDO mkdir -p "$CACHE"
    packages=$(grep -v '^#' "$ROOT/scripts/debian-packages-arm64.txt" | paste -sd, -)
    $SUDO mmdebstrap --quiet --arch=arm64 --variant=apt --include="$packages" "$SUITE" \
        "$TARBALL.part.tar.zst" \
        "deb $MIRROR/debian $SUITE main" \
        "deb $MIRROR/debian $SUITE-updates main" \
        "deb $MIRROR/debian-security $SUITE-security main"
    $SUDO mv "$TARBALL.part.tar.zst" "$TARBALL"
fi

# Never delete through a mount left behind by an interrupted run: it could be the checkout.
if awk -v dir="$ROOTFS/" 'index($5 "/", dir) == 1 { found = 1 } END { exit !found }' \
        /proc/self/mountinfo; then
    echo "$ROOTFS still has file systems mounted below it; unmount them first" >&2
    exit 1
fi
$SUDO rm -rf "$ROOTFS"
$SUDO mkdir -p "$ROOTFS"
$SUDO tar --zstd -xf "$TARBALL" -C "$ROOTFS"
