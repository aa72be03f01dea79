#!/usr/bin/env bash
# Configures (once) and builds the tree in build/, incrementally, on all cores.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${QVP_BUILD_DIR:-$top/build}"
# CI's build keeps line tables only (-g1) where the configuration has full debug
# information: the emitted code is the same (debug information never changes
# it) and a backtrace still names file and line, while the full information
# costs up to a quarter of a library unit's compile time (the heavier the unit,
# the more). A developer's build keeps it.
ci_flags=()
if [ "${CI:-}" = true ]; then
  ci_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
fi
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ci_flags[@]}" >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)" "$@"
