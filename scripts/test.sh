#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, with QVP_JOBS parallel
# jobs for both (default: every core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
build_dir="${QVP_BUILD_DIR:-$top/build}"
ctest --test-dir "$build_dir" --output-on-failure --parallel "${QVP_JOBS:-$(nproc)}"
