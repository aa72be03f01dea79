#!/usr/bin/env bash
# Builds the fuzz targets (clang, -DQVP_FUZZ=ON) and runs each named target, or
# every one, for the given number of seconds, several at once. Each target
# starts from a copy of its seed corpus in fuzz/corpus/<target>/ in a working
# folder outside the tree, so what the fuzzer adds never lands in git.
#
#   fuzz/run.sh SECONDS [TARGET...]
#
# QVP_FUZZ_BUILD_DIR  build folder (default build-fuzz/ in the tree)
# QVP_FUZZ_WORK_DIR   working corpora, logs and crashing inputs (default a new
#                     folder below /tmp; kept, and named at the end)
# QVP_FUZZ_JOBS       targets run at once (default 5)
# QVP_FUZZ_ARGS       further libFuzzer flags for every target (e.g. -max_len=65536)
#
# A target's own flags stand one a line in fuzz/<target>.options (e.g. a
# -max_len that lets inputs reach its limits).
#
# Exit status 1 when a target found a crash; its input is in the working folder.
set -euo pipefail

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir="${QVP_FUZZ_BUILD_DIR:-$top/build-fuzz}"
jobs="${QVP_FUZZ_JOBS:-5}"
work_dir="${QVP_FUZZ_WORK_DIR:-$(mktemp -d /tmp/qvp-fuzz-run.XXXXXX)}"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for seeds in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQVP_FUZZ=ON -DQVP_BUILD_TESTS=OFF >/dev/null
fi
build_targets=()
for target in "${targets[@]}"; do build_targets+=("fuzz_$target"); done
cmake --build "$build_dir" --parallel "$(nproc)" --target "${build_targets[@]}"

# Runs one target; its final statistics go to <target>/log.
run_target() {
  local target=$1
  local dir="$work_dir/$target"
  mkdir -p "$dir/corpus"
  cp -n "$top/fuzz/corpus/$target/"* "$dir/corpus/" 2>/dev/null || true
  local dictionary=()
  if [ -f "$top/fuzz/$target.dict" ]; then dictionary=("-dict=$top/fuzz/$target.dict"); fi
  local options=()
  if [ -f "$top/fuzz/$target.options" ]; then mapfile -t options < "$top/fuzz/$target.options"; fi
  # shellcheck disable=SC2086
  "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/" "${dictionary[@]}" "${options[@]}" ${QVP_FUZZ_ARGS:-} "$dir/corpus" >"$dir/log" 2>&1
}

echo "Fuzzing ${targets[*]} for ${seconds}s each in $work_dir"
pids=()
names=()
failed=0
wait_one() {
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if ! wait "$pid"; then
    echo "$name: CRASH (see $work_dir/$name/log and the crash-* inputs there)"
    failed=1
  fi
}
for target in "${targets[@]}"; do
  if [ ${#pids[@]} -ge "$jobs" ]; then wait_one; fi
  run_target "$target" &
  pids+=($!)
  names+=("$target")
done
while [ ${#pids[@]} -gt 0 ]; do wait_one; done

for target in "${targets[@]}"; do
  log="$work_dir/$target/log"
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)
  runs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
  echo "$target: ${runs:-?} executions; ${done_line:-no final line}"
done
exit $failed
