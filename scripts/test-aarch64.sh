#!/bin/sh
# Cross-builds the whole project for aarch64 and runs every GoogleTest and pytest suite on an
# arm64 Debian user space under qemu-user: the root file system of scripts/setup-aarch64.sh is
# both the sysroot and, through chroot, the machine the tests run on. The checkout is mounted
# at its own path inside, so ctest's absolute paths hold.
# Not here: the fuzz runs (x86-64 only), the ten-minute soak (a measure of the native run),
# the pip install check (it compiles the SDK again, which under emulation takes longer than
# the CI run), the guide's build and blocks (label docs: the same on every architecture) and
# the quick depth check this replaces.
# Argument: output directory (default build-aarch64), holding rootfs/ and build/.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=$(mkdir -p "${1:-$ROOT/build-aarch64}" && cd "${1:-$ROOT/build-aarch64}" && pwd)
ROOTFS=$OUT/rootfs
BUILD=$OUT/build
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo

# Checks that cannot pass under qemu-user for a reason a board does not share, one a line as
# "gtest <Suite.Case> <reason>" or "pytest <test function> <reason>"; they keep running on
# x86-64 and stay in force for a native aarch64 build.
EMULATION_EXCLUDED=$(sed '/^#/d' <<'LIST'
pytest test_open_descriptors_and_memory_stay_flat_over_500_cycles qemu-user 7.2 keeps about 280 KiB of its own per guest thread that has ended (a C loop of pthread_create/join grows as much), and the process's resident size includes the emulator's.
pytest test_a_board_unplugged_and_plugged_in_100_times_opens_every_time_and_leaves_nothing qemu-user 7.2 keeps about 280 KiB of its own per guest thread that has ended, as above: the cycles' camera threads add 6 MiB per ten cycles to the process's resident size.
pytest test_two_boards_streaming_at_once_deliver_only_right_frames the emulated processor cannot keep up with two USB boards streaming; boards on their own clock then lose frames, and a payload-header (USB 3) stream, which marks a frame only by turning its FID bit over, does not show an even number of them lost, so phases are counted off by two. A board's processor keeps up.
gtest ManyCameras.EveryFrameOfEveryCameraIsRightAndOnTime the same for five cameras at 100 groups a second: USB 2 boards lose most bursts and USB 3 boards lose frames no number shows.
pytest test_frames_are_stamped_one_frame_period_apart the emulated board makes its frames when the host reaps its transfers, and restarts its schedule when the host comes more than a period late; under qemu-user a USB 2 host that sleeps until a burst is whole often does, and its groups' board times then lie off the period. A board keeps its own schedule.
LIST
)

step() { echo "== $1: $(( $(date +%s) - STARTED )) s"; }
STARTED=$(date +%s)
"$ROOT/scripts/setup-aarch64.sh" "$ROOTFS"
step "root file system ready"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/aarch64-toolchain.cmake" \
    -DQUORVEX_AARCH64_SYSROOT="$ROOTFS" -DQUORVEX_BENCHMARKS=OFF
cmake --build "$BUILD" -j2
step "cross build done"

mounted=""
unmount() {
    for dir in $mounted; do
        $SUDO umount "$dir" || $SUDO umount -l "$dir"
    done
}
trap unmount EXIT
trap 'exit 130' INT TERM
mount_in() { # <mount arguments...> <directory inside the root file system>
    eval "dir=\${$#}"
    $SUDO mkdir -p "$dir"
    $SUDO mount "$@"
    mounted="$dir $mounted"
}
mount_in -t proc proc "$ROOTFS/proc"
mount_in --bind /dev "$ROOTFS/dev"
mount_in -t tmpfs tmpfs "$ROOTFS/dev/shm"
mount_in --bind "$ROOT" "$ROOTFS$ROOT"
case "$BUILD/" in
    "$ROOT"/*) ;;
    *) mount_in --bind "$BUILD" "$ROOTFS$BUILD" ;;
esac

# The chroot's environment: the host's own is of no use on the other side. An emulated
# processor is several times slower than a board's: the streaming suites check there that
# every frame is right and frames keep coming, not the cameras' rates and latencies
# (QUORVEX_UNTIMED), which the native run holds them to.
set -- PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 QUORVEX_UNTIMED=1
names() { # <kind> <separator>
    echo "$EMULATION_EXCLUDED" | awk -v kind="$1" -v sep="$2" \
        '$1 == kind { printf "%s%s", joint, $2; joint = sep }'
}
gtest_filter=$(names gtest :)
pytest_names=$(names pytest " or ")
[ -z "$gtest_filter" ] || set -- "$@" "GTEST_FILTER=-$gtest_filter"
[ -z "$pytest_names" ] || set -- "$@" "PYTEST_ADDOPTS=-k 'not ($pytest_names)'"
# -j2: most suites wait on emulated devices and threads rather than on the processor.
$SUDO chroot "$ROOTFS" /usr/bin/env -i "$@" \
    ctest --test-dir "$BUILD" -LE "fuzz|install|docs|aarch64|soak" --output-on-failure -j2
step "aarch64 suites passed"
