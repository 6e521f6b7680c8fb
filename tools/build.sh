#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tools/build.sh <build-dir> <build-type> [cmake options...]: configures and builds everything.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=$1
type=$2
shift 2

export CCACHE_SLOPPINESS=time_macros
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$dir"
