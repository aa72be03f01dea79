#!/usr/bin/env bash
# Installs what is missing, builds (QVP_JOBS parallel jobs, default every core),
# and runs the daemon in the foreground on its embedded defaults, in a private
# root: QVP_ROOT when set, else .run/root/ (its log is
# <root>/var/log/qvpclient.log). Ctrl-C stops it in order.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" --target QvpClient
build_dir="${QVP_BUILD_DIR:-$top/build}"

export QVP_ROOT="${QVP_ROOT:-$top/.run/root}"
mkdir -p "$QVP_ROOT/var/log" "$QVP_ROOT/tmp" "$QVP_ROOT/private/etc/qvp"
log="$QVP_ROOT/var/log/qvpclient.log"
touch "$log"

echo "Running QvpClient under $QVP_ROOT; log: $log (Ctrl-C stops it)"
tail -n 0 -F "$log" 2>/dev/null &
tail_pid=$!
trap 'kill "$tail_pid" 2>/dev/null || true' EXIT
set +e
"$build_dir/QvpClient" --launchd
status=$?
sleep 0.2
exit $status
