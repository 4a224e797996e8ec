#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ and runs each
# one for a bounded time, starting from its committed seed corpus.
#   scripts/fuzz.sh [seconds per target]     (or FUZZ_SECONDS; default 30)
# Exits non-zero when a target finds a crash, a sanitizer report, a violated
# property or a timeout; the input is saved in build-fuzz/findings/<target>/ and
# can be replayed with build-fuzz/bin/<target> <input>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-30}}
if [[ ! "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: seconds per target must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

bash scripts/install-deps.sh --dev
compiler=$(command -v clang++-14 || command -v clang++ || true)
if [[ -z "$compiler" ]]; then
  echo "fuzz.sh: clang++ is not installed" >&2
  exit 1
fi

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
  -DKAVO_BUILD_FUZZERS=ON -DKAVO_BUILD_TESTS=OFF -DKAVO_WERROR="${KAVO_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target kavo_fuzzers

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for source in fuzz/*_fuzzer.cc; do
  target=$(basename "$source" .cc)
  # New inputs go to a working corpus in the build directory; the committed
  # seeds are only read.
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  log="$build/logs/$target.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  echo "== $target: ${seconds} s"
  if "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "   no findings: ${runs:-?} runs, ${rate:-?} runs/s"
  else
    echo "   FINDING (log: $log; inputs in $findings/):"
    tail -n 40 "$log"
    failed+=("$target")
  fi
done

if ((${#failed[@]} > 0)); then
  echo "fuzz.sh: findings in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: every target ran ${seconds} s without findings"
