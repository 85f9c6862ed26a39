#!/bin/sh
# Installs the aarch64 cross compiler, qemu-user and the arm64 libraries the cross-built
# depth test links against, through Debian multiarch.
set -eu
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq g++-aarch64-linux-gnu \
    qemu-user-static libhwy-dev:arm64 libgtest-dev:arm64
