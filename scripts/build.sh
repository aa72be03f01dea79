#!/usr/bin/env bash
# Configures (once) and builds the tree in build/, incrementally, on all cores.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${QVP_BUILD_DIR:-$top/build}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)" "$@"
