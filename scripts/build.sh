#!/usr/bin/env bash
# Configures (once) and builds the tree in build/ (or QVP_BUILD_DIR),
# incrementally, with QVP_JOBS parallel jobs (default: every core). Extra
# arguments go to `cmake --build` (e.g. --target QvpClient).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${QVP_BUILD_DIR:-$top/build}"
jobs="${QVP_JOBS:-$(nproc)}"
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "QVP_JOBS must be a whole number of jobs, 1 or more; it is '$jobs'" >&2
  exit 2
fi
# The tree's build keeps line tables only (-g1): the emitted code is the same
# (debug information never changes it) and a backtrace still names file and
# line, while full information costs up to a quarter of a library unit's
# compile time, which CI on two cores feels. For a debugger, configure a
# folder of your own (e.g. Debug) and point QVP_BUILD_DIR at it.
line_tables_only=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${line_tables_only[@]}" >/dev/null
fi
cmake --build "$build_dir" --parallel "$jobs" "$@"
