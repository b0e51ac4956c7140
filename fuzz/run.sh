#!/usr/bin/env bash
# Builds the fuzz targets (clang with libFuzzer, ASan and UBSan) and runs each
# for SECONDS (default 60) over a copy of its seed corpus, at most JOBS
# (default 4) at once. A crash or a broken promise leaves its input as
# BUILD_DIR/findings/<target>/crash-* and fails the run.
#   fuzz/run.sh [SECONDS]   (BUILD_DIR: default build-fuzz; CLANG: default the newest of clang-19, clang-16)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${BUILD_DIR:-build-fuzz}
clang=${CLANG:-}
if [[ -z $clang ]]; then
  for candidate in clang-19 clang-16; do
    command -v "$candidate" >/dev/null && { clang=$candidate; break; }
  done
fi
[[ -n $clang ]] || { echo "fuzz/run.sh: no clang-19 or clang-16" >&2; exit 2; }
jobs=${JOBS:-4}

CC=$clang CXX=${clang/clang/clang++} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELM_WERROR=ON \
  -DQUELM_BUILD_APP=OFF -DQUELM_BUILD_BENCHMARKS=OFF -DQUELM_FUZZ=ON >/dev/null
cmake --build "$build" --target quelm_fuzz_targets -j "${BUILD_JOBS:-3}"

targets=()
for corpus in fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done

run_one() {
  local name=$1 work="$build/fuzz-corpus/$1" findings="$build/findings/$1"
  mkdir -p "$work" "$findings"
  cp -n fuzz/corpus/"$name"/* "$work"/
  # The seeds stay as they are: new inputs go to the working copy.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$work" >"$build/findings/$name.log" 2>&1; then
    echo "fuzz $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/findings/$name.log" | grep -o '[0-9]*$') inputs, no crash"
  else
    echo "fuzz $name: FAILED, see $build/findings/$name.log"; tail -n 30 "$build/findings/$name.log"; return 1
  fi
}

status=0
pids=()
for name in "${targets[@]}"; do
  run_one "$name" & pids+=($!)
  if ((${#pids[@]} >= jobs)); then wait "${pids[0]}" || status=1; pids=("${pids[@]:1}"); fi
done
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
