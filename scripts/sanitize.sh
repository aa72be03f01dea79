#!/usr/bin/env bash
# Builds the tree with clang and the given sanitizers and runs every test under
# them, e.g. `scripts/sanitize.sh address,undefined` or `scripts/sanitize.sh thread`.
# Each set of sanitizers gets its own build folder (build-asan, build-ubsan,
# build-tsan, ...), or the one named by QVP_BUILD_DIR. QVP_JOBS limits the build
# and the test run to that many jobs (default: every core). Extra arguments go to
# ctest.
# Needs clang and its sanitizer runtimes: scripts/install-deps.sh --dev.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [[ "$1" == -* ]]; then
  echo "usage: $0 address,undefined|thread|... [ctest arguments]" >&2
  exit 2
fi
sanitizers=${1//,/;}
shift

case "$sanitizers" in
  *thread*) default_dir=build-tsan ;;
  *address*) default_dir=build-asan ;;
  *) default_dir=build-ubsan ;;
esac
build_dir="${QVP_BUILD_DIR:-$top/$default_dir}"

jobs="${QVP_JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S "$top" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVP_SANITIZE="$sanitizers" >/dev/null
cmake --build "$build_dir" --parallel "$jobs"

# A finding ends the program with exit code 66, which no program of the tree
# uses, so it fails the test even where the test expects the daemon to exit 1.
# The daemon's process tests inherit these settings.
export ASAN_OPTIONS="${ASAN_OPTIONS:-exitcode=66:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-exitcode=66:halt_on_error=1:print_stacktrace=1}"
# Tests of the device checker fork a child that runs the checker, with its
# threads, so that the test can kill it mid-work; the test process has threads of
# its own by then. The thread sanitizer ends a child of a threaded process that
# starts a thread ("starting new threads after multi-threaded fork is not
# supported") unless told to let it go on; the child's threads are then checked
# as any others.
export TSAN_OPTIONS="${TSAN_OPTIONS:-exitcode=66:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0}"
# Leaks inside third-party libraries that we cannot fix are listed, with their
# reason, in scripts/lsan.supp.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" "$@"
