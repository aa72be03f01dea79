#!/usr/bin/env bash
# Configures (once) and builds the tree in build/, incrementally, on all cores.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${QVP_BUILD_DIR:-$top/build}"
# The tree's build keeps line tables only (-g1): the emitted code is the same
# (debug information never changes it) and a backtrace still names file and
# line, while full information costs up to a quarter of a library unit's
# compile time, which CI on two cores feels. For a debugger, configure a
# folder of your own (e.g. Debug) and point QVP_BUILD_DIR at it.
line_tables_only=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables_only[@]}" >/dev/null
fi
cmake --build "$build_dir" --parallel "$(nproc)" "$@"
