#!/usr/bin/env bash
# Builds the project with sanitizers in a directory of its own and runs tests
# under them:
#   scripts/sanitize.sh address   # build-asan/: AddressSanitizer, LeakSanitizer and
#                                 # UndefinedBehaviorSanitizer; every test
#   scripts/sanitize.sh thread    # build-tsan/: ThreadSanitizer; the tests labelled
#                                 # "threads"
# Any sanitizer report fails the run, also one from a process whose exit status
# a test does not look at (a rebuild script's program, a child of a child): every
# report is written to a log directory, and a log there is a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in
  address)
    build=build-asan
    sanitize=address,undefined
    ctest_selection=()
    build_targets=()
    ;;
  thread)
    build=build-tsan
    sanitize=thread
    # Only the tests that start threads have anything to show this sanitizer,
    # so only their programs are built.
    ctest_selection=(-L '^threads$')
    build_targets=(--target kavowsc_threads_test fanrig_jobs_e2e_tests)
    ;;
  *)
    echo "usage: scripts/sanitize.sh address|thread" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh --dev
rm -rf "$build/sanitizer-reports"

# Reports go to files in a directory that every test process can write to,
# including those that run as the unprivileged user; it lives in /tmp because
# that user may not be able to reach the build tree.
logs=$(mktemp -d /tmp/kavo-sanitizer-logs.XXXXXX)
trap 'rm -rf "$logs"' EXIT
chmod 1777 "$logs"
common="log_path=$logs/report:log_exe_name=1"
export ASAN_OPTIONS="$common:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
export LSAN_OPTIONS="$common"
export UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1"

# Benchmarks are left out: timings under a sanitizer mean nothing.
cmake -S . -B "$build" -G Ninja -DKAVO_BUILD_TESTS=ON -DKAVO_SANITIZE="$sanitize" \
  -DKAVO_WERROR="${KAVO_WERROR:-OFF}" -DKAVO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" "${build_targets[@]}"

status=0
if [[ $mode == thread ]]; then
  # Until a test carries the label, an empty selection is not an error; once a
  # CMakeLists.txt gives one the label, finding no such test is.
  if grep -rqE --include=CMakeLists.txt 'LABELS[^)]*\bthreads\b' core tools testsupport examples; then
    ctest_selection+=(--no-tests=error)
  else
    echo "sanitize.sh: no test carries the label \"threads\" yet"
    ctest_selection+=(--no-tests=ignore)
  fi
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${ctest_selection[@]}" || status=$?

# Reports of every process, whether or not its test noticed them.
shopt -s nullglob
reports=("$logs"/report*)
if ((${#reports[@]} > 0)); then
  mkdir -p "$build/sanitizer-reports"
  for report in "${reports[@]}"; do
    echo "== sanitizer report $(basename "$report")"
    cat "$report"
    cp "$report" "$build/sanitizer-reports/"
  done
  echo "sanitize.sh: ${#reports[@]} sanitizer report(s), kept in $build/sanitizer-reports/" >&2
  status=1
fi
if ((status != 0)); then
  echo "sanitize.sh: the $mode sanitizer pass failed" >&2
  exit "$status"
fi
echo "sanitize.sh: the $mode sanitizer pass found nothing"
