#!/usr/bin/env bash
# Installs the Debian packages the build needs (when missing), then configures and builds.
# Usage: scripts/setup.sh BUILD_DIR [extra cmake arguments...]
# KORVO_SETUP_TARGETS, when set, names the targets to build (all by default).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shift || true

"$top/scripts/install-packages.sh" build-essential cmake pkg-config qt6-base-dev libgl-dev \
    libjpeg62-turbo-dev libgtest-dev xvfb xauth scdoc lintian devscripts appstream \
    desktop-file-utils ccache qt6-base-private-dev bash-completion fish zsh libcpp-httplib-dev \
    chromium

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for t in ${KORVO_SETUP_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
