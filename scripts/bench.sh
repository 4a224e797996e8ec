#!/usr/bin/env bash
# Measures fanrig, built in Release, against plain tools doing the same work,
# the URL functions against their baselines, and the address table and the
# JSON writer against the floor of a lookup and against peer libraries, and
# prints one table.
# docs/PERFORMANCE.md explains every row and keeps the figures.
#
#   scripts/bench.sh [RUNS]
#
# RUNS (or BENCH_RUNS; default 5): timed runs per measurement; the table shows
# the median, and every run's time goes to build-bench/bench-runs.log. fanrig
# and its peer run in alternation, so that a change in the machine's load
# falls on both. A row whose runs pass BENCH_BUDGET seconds (default 90)
# together stops after its third round; the table then shows how many runs
# it had.
# BENCH_ROWS picks rows (default "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"), e.g. BENCH_ROWS="1 5".
# BENCH_WRK_SECONDS (default 5) is the length of one wrk run in rows 14-16 and 20.
# Fixtures are made in a fresh directory below TMPDIR (default /tmp) and
# removed on exit. Page caches are not dropped: every measurement follows an
# untimed run, so all figures are for a warm cache.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd -P)

runs=${1:-${BENCH_RUNS:-5}}
budget=${BENCH_BUDGET:-90}
rows=${BENCH_ROWS:-1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20}
# Fixture sizes; the defaults are the ones docs/PERFORMANCE.md reports.
header_count=${BENCH_HEADERS:-5000}
folder_count=${BENCH_FOLDERS:-250}
library_mib=${BENCH_LIBRARY_MIB:-32}
log_mib=${BENCH_LOG_MIB:-200}
library_count=8

say() { echo "bench: $*" >&2; }

KAVO_WITH_FUZZERS=0 bash scripts/install-deps.sh --bench

# --- Build -------------------------------------------------------------------
# fanrig's core root is fixed when it is built. This one is a directory of the
# bench build whose build/ is a link, pointed at each row's fixture in turn, so
# that one Release binary serves every row and reruns rebuild nothing.
build=$checkout/build-bench
core_root=$build/bench-root
tools=$build/tools
runs_log=$build/bench-runs.log
mkdir -p "$core_root"
say "building fanrig, the core and the helpers in Release (build-bench/)"
# (set -e does not apply inside a list tested with ||, hence the &&.)
{
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVO_BUILD_TESTS=OFF \
    -DKAVO_BUILD_BENCHMARKS=ON -DKAVO_CORE_ROOT="$core_root" &&
    cmake --build "$build" -j "$(nproc)" --target fanrig kavowsc path_traversal_bench &&
    cmake -S bench -B "$tools" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$tools" -j "$(nproc)"
} >"$build/bench-build.log" 2>&1 || {
  cat "$build/bench-build.log" >&2
  exit 1
}
fanrig=$build/bin/fanrig
timer=$tools/bench_timer

work=$(mktemp -d "${TMPDIR:-/tmp}/kavo-bench.XXXXXX")
cleanup() {
  rm -f "$core_root/build"
  rm -rf "$work"
}
trap cleanup EXIT
: >"$runs_log"
# fanrig's records of unchanged files stay with the fixtures.
export XDG_CACHE_HOME=$work/cache

# --- Helpers -----------------------------------------------------------------

# Quotes `1` for a bash command line.
q() { printf '%q' "$1"; }

# Writes `text` as a JSON string, quotes included.
json_string() {
  local text=${1//\\/\\\\}
  printf '"%s"' "${text//\"/\\\"}"
}

# Makes FIXTURE the core that fanrig distributes: FIXTURE/kavowsc, FIXTURE/so
# and FIXTURE/core_distribute.json, which lists the NAME PATH pairs.
#   use_core FIXTURE NAME PATH [NAME PATH...]
use_core() {
  local fixture=$1 separator=""
  shift
  {
    echo "["
    while (($# > 0)); do
      printf '%s  {"Program": %s, "Path": %s}' "$separator" "$(json_string "$1")" \
        "$(json_string "$2")"
      separator=$',\n'
      shift 2
    done
    printf '\n]\n'
  } >"$fixture/core_distribute.json"
  ln -sfn "$fixture" "$core_root/build"
}

# A dependent project directory `1` whose build/rebuild.sh runs the lines `2`.
make_dependent() {
  mkdir -p "$1/build"
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$1/build/rebuild.sh"
}

# Runs fanrig once, untimed (it also warms the caches), and stops the
# benchmark unless the summary counts what is expected.
#   check_fanrig DEPLOYED REBUILT NOT_REBUILT
check_fanrig() {
  local summary
  summary=$(NO_COLOR=1 "$fanrig" 2>>"$runs_log" | tail -n 4)
  if ! grep -qF "Deployment (Clear+Headers+SO): $1 Success | 0 Failure" <<<"$summary" ||
    ! grep -qF "Compilation (CallRebuild):     $2 Success | $3 Failure" <<<"$summary"; then
    say "fanrig did not do what this row measures; its summary:"
    echo "$summary" >&2
    exit 1
  fi
}

# Times one run of a command with bench_timer; prints
# "SECONDS SECONDS SECONDS PEAK_RSS_KIB 1".
#   time_once LABEL [bench_timer options] -- COMMAND...
time_once() {
  echo "$1" >>"$runs_log"
  shift
  "$timer" --runs 1 "$@" 2>>"$runs_log"
}

# "MEDIAN MIN MAX PEAK_RSS_KIB RUNS" over the time_once results given.
summarise() {
  local rss
  rss=$(printf '%s\n' "$@" | awk '$4 > m { m = $4 } END { print m + 0 }')
  printf '%s\n' "$@" | awk '{ print $1 }' | sort -g | awk -v rss="$rss" '
    { t[NR] = $1 }
    END {
      m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%.6f %.6f %.6f %d %d\n", m, t[1], t[NR], rss, NR
    }'
}

# Times fanrig and its peer in alternation, one run of each per round, and
# sets fan_result and peer_result ("MEDIAN MIN MAX PEAK_RSS_KIB RUNS"). After
# the third round no further round starts once the rounds took `budget`
# seconds together.
#   compare LABEL FANRIG_ARGS PEER_ARGS
# where the two are names of arrays of bench_timer arguments.
compare() {
  local label=$1
  local -n fanrig_args=$2 peer_args=$3
  local fanrig_runs=() peer_runs=() spent=0 round one two
  for ((round = 1; round <= runs; round++)); do
    if ((round > 3)) && awk -v s="$spent" -v b="$budget" 'BEGIN { exit !(s > b) }'; then
      break
    fi
    one=$(time_once "$label: fanrig" "${fanrig_args[@]}")
    two=$(time_once "$label: peer" "${peer_args[@]}")
    fanrig_runs+=("$one")
    peer_runs+=("$two")
    spent=$(awk -v s="$spent" -v a="${one%% *}" -v b="${two%% *}" 'BEGIN { print s + a + b }')
  done
  fan_result=$(summarise "${fanrig_runs[@]}")
  peer_result=$(summarise "${peer_runs[@]}")
}

# Field `2` (1-based) of a result `1` ("MEDIAN MIN MAX PEAK_RSS_KIB RUNS").
field() { awk -v n="$2" '{ print $n }' <<<"$1"; }

# The median of result `1` as "1.23 s", with the number of runs when
# the budget cut them short.
median() {
  local text
  text=$(seconds "$(field "$1" 1)")
  (($(field "$1" 5) >= runs)) || text+=" ($(field "$1" 5) runs)"
  printf '%s' "$text"
}

# Seconds as "1.23 s", "123 ms" or "12.3 ms".
seconds() {
  awk -v s="$1" 'BEGIN {
    if (s >= 1) printf "%.2f s", s; else if (s >= 0.1) printf "%.0f ms", s * 1000;
    else printf "%.1f ms", s * 1000 }'
}

# "1.23x" for `1` / `2`.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'; }

# "<= LIMITx (met)" or "(missed)" for the ratio `1` / `2`.
target() {
  awk -v a="$1" -v b="$2" -v limit="$3" \
    'BEGIN { printf "<= %sx (%s)", limit, (a / b <= limit + 1e-9) ? "met" : "missed" }'
}

table=()
notes=()
# Adds a table row comparing two results.
#   add_row WHAT FANRIG_RESULT PEER_WHAT PEER_RESULT [LIMIT]
add_row() {
  local fan peer goal=report
  fan=$(field "$2" 1)
  peer=$(field "$4" 1)
  [[ -z ${5:-} ]] || goal=$(target "$fan" "$peer" "$5")
  table+=("| $1 | $(median "$2") | $3: $(median "$4") | $(ratio "$fan" "$peer") | $goal |")
}

# 8 random libraries of `library_mib` MiB in `1`.
make_libraries() {
  mkdir -p "$1"
  local i
  for ((i = 0; i < library_count; i++)); do
    head -c "$((library_mib * 1024 * 1024))" /dev/urandom >"$1/libkavo_part$i.so"
  done
}

# A core fixture in `1` with a small header tree and the libraries of `2`
# (hard links: the core's libraries are only read).
make_small_core() {
  mkdir -p "$1/so"
  "$tools/make_header_tree" "$1/kavowsc" 6 2 1 >/dev/null
  [[ -z ${2:-} ]] || cp -l "$2"/*.so "$1/so/"
}

# `1` with a comma between groups of three digits: 5,000.
thousands() { sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta' <<<"$1"; }

mib() { awk -v k="$1" 'BEGIN { printf "%.0f MiB", k / 1024 }'; }

# --- Rows --------------------------------------------------------------------

row1() {
  local core=$work/row1 dep=$work/row1-dep stale=$work/row1-stale bytes
  say "1: mirroring $(thousands "$header_count") headers in $folder_count folders"
  mkdir -p "$core/so"
  # The same paths and sizes with other content, and older: the dependent's
  # previous copy.
  "$tools/make_header_tree" "$stale" "$header_count" "$folder_count" 2 >/dev/null
  bytes=$("$tools/make_header_tree" "$core/kavowsc" "$header_count" "$folder_count" 1)
  make_dependent "$dep" "exit 0"
  use_core "$core" dep "$dep"
  check_fanrig 1 1 0
  diff -r "$core/kavowsc" "$dep/kavowsc" >/dev/null || {
    say "the mirrored tree differs from the core's"
    exit 1
  }

  # The peer copies into a directory of its own, so that fanrig's dependent
  # only ever holds what fanrig or its preparation wrote.
  local peer_dst=$work/row1-peer megabytes
  local restore="rm -rf $(q "$dep/kavowsc") && cp -a $(q "$stale") $(q "$dep/kavowsc") && sync"
  local peer_restore="rm -rf $(q "$peer_dst") && cp -a $(q "$stale") $(q "$peer_dst") && sync"
  local fan=(--prepare "$restore" --stdout /dev/null -- "$fanrig")
  local again=(--stdout /dev/null -- "$fanrig")
  local peer=(--prepare "$peer_restore" -- bash -c "rm -rf $(q "$peer_dst") && cp -r $(q "$core/kavowsc") $(q "$peer_dst")")
  megabytes=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
  compare "1 every header changed" fan peer
  add_row "1. mirror $(thousands "$header_count") headers ($megabytes MB, $folder_count folders) into one dependent, every header changed, clear included" \
    "$fan_result" "rm -rf dst && cp -r src dst" "$peer_result" 1.5
  # The dependent holds the current tree from here on; an untimed run
  # remembers it once the copies have settled.
  "$fanrig" >/dev/null 2>>"$runs_log"
  compare "1b nothing changed" again peer
  add_row "1b. same, second run (nothing changed)" "$fan_result" "the same peer" "$peer_result"
  nothing_changed "1r. same, against rsync's quick check" "$core/kavowsc" "$dep" 1.0
}

# The quick check against rsync's: fanrig on the dependent `3` (current, and
# remembered by an untimed run) against `rsync -a --delete` of the header tree
# `2` into a directory that already holds the same (nothing to transfer).
#   nothing_changed WHAT TREE DEPENDENT LIMIT
nothing_changed() {
  local peer_dst=$work/rsync-peer
  rm -rf "$peer_dst"
  rsync -a --delete "$2/" "$peer_dst/"
  "$fanrig" >/dev/null 2>>"$runs_log"
  local fan=(--stdout /dev/null -- "$fanrig")
  local peer=(--stdout /dev/null -- rsync -a --delete "$2/" "$peer_dst/")
  compare "${1%%.*} against rsync" fan peer
  add_row "$1" "$fan_result" \
    "rsync -a --delete, nothing to transfer" "$peer_result" "$4"
  rm -rf "$peer_dst"
}

# `1` headers of at most 1 KiB in `2` folders, nothing changed.
row17() {
  local core=$work/row17 dep=$work/row17-dep count=${BENCH_MANY_HEADERS:-100000} bytes
  say "17: $(thousands "$count") small headers, nothing changed"
  mkdir -p "$core/so"
  bytes=$("$tools/make_header_tree" "$core/kavowsc" "$count" 5000 1 1024)
  make_dependent "$dep" "exit 0"
  use_core "$core" dep "$dep"
  check_fanrig 1 1 0
  nothing_changed "17. $(thousands "$count") headers of at most 1 KiB ($(awk -v b="$bytes" 'BEGIN { printf "%.0f", b / 1e6 }') MB, 5,000 folders), nothing changed;" \
    "$core/kavowsc" "$dep" 1.0
  rm -rf "$core" "$dep"
}

# A real header tree: this machine's /usr/include, without the links that lead
# out of it (fanrig refuses those), nothing changed.
row18() {
  local core=$work/row18 dep=$work/row18-dep tree link files megabytes
  say "18: a copy of /usr/include, nothing changed"
  mkdir -p "$core/so"
  tree=$core/kavowsc
  cp -a /usr/include "$tree"
  while IFS= read -r -d '' link; do
    case $(readlink -f "$link" || true) in
      "$tree"/*) ;;
      *) rm -f "$link" ;;
    esac
  done < <(find "$tree" -type l -print0)
  files=$(find -L "$tree" -type f | wc -l)
  megabytes=$(du -sbL "$tree" | awk '{ printf "%.0f", $1 / 1e6 }')
  make_dependent "$dep" "exit 0"
  use_core "$core" dep "$dep"
  check_fanrig 1 1 0
  nothing_changed "18. a copy of /usr/include ($(thousands "$files") files, $megabytes MB), nothing changed" \
    "$tree" "$dep" 1.0
  rm -rf "$core" "$dep"
}

row2() {
  local core=$work/row2 dep=$work/row2-dep
  say "2: copying $library_count changed libraries of $library_mib MiB"
  make_small_core "$core" "$work/libs/new"
  make_dependent "$dep" "exit 0"
  mkdir -p "$dep/so"
  use_core "$core" dep "$dep"
  local restore f
  restore="cp -a $(q "$work/libs/old")/*.so $(q "$dep/so")/ && sync"
  bash -c "$restore"
  check_fanrig 1 1 0
  for f in "$core"/so/*.so; do
    cmp -s "$f" "$dep/so/${f##*/}" || {
      say "$dep/so/${f##*/} was not brought up to date"
      exit 1
    }
  done
  local fan=(--prepare "$restore" --stdout /dev/null -- "$fanrig")
  local peer=(--prepare "$restore" -- bash -c "cp $(q "$core/so")/*.so $(q "$dep/so")/ && sync $(q "$dep/so")/*.so")
  compare "2" fan peer
  add_row "2. copy $library_count changed libraries of $library_mib MiB" "$fan_result" \
    "cp + sync of the copies" "$peer_result" 1.1
}

# Rows 3 and 4: `1` dependents whose libraries are all current.
check_unchanged() {
  local count=$1 core=$work/row$2 pairs=() targets=() i dep
  say "$2: checking $library_count unchanged libraries of $library_mib MiB, $count dependent(s)"
  make_small_core "$core" "$work/libs/new"
  for ((i = 1; i <= count; i++)); do
    dep=$work/row$2-dep$i
    make_dependent "$dep" "exit 0"
    mkdir -p "$dep/so"
    cp -a "$work/libs/new"/*.so "$dep/so/"
    pairs+=("dep$i" "$dep")
    # What the plain algorithm digests: every core library and its copy.
    targets+=("$core"/so/*.so "$dep"/so/*.so)
  done
  use_core "$core" "${pairs[@]}"
  check_fanrig "$count" "$count" 0

  local fan=(--stdout /dev/null -- "$fanrig")
  local peer=(--stdout /dev/null -- openssl dgst -sha256 "${targets[@]}")
  compare "$2" fan peer
  if ((count == 1)); then
    add_row "3. check $library_count unchanged libraries of $library_mib MiB, one dependent" \
      "$fan_result" "openssl dgst -sha256, ${#targets[@]} files" "$peer_result" 0.6
    local checksum
    checksum=$(rsync -a --checksum --dry-run --debug=NSTR "$core/so/" "$work/row3-dep1/so/" 2>&1 |
      sed -n 's/.*negotiated checksum: *//p' | head -n 1)
    local rsync=(-- rsync -a --checksum "$core/so/" "$work/row3-dep1/so/")
    compare "3r" fan rsync
    add_row "3r. same, against rsync" "$fan_result" "rsync -a --checksum (${checksum:-?})" \
      "$peer_result"
    notes+=("rsync $(rsync --version | sed -n 's/^rsync *version *\([^ ]*\).*/\1/p'):" \
      "checksum choices: $(rsync --version | sed -n '/^Checksum list:/{n;s/^ *//;p}');" \
      "with both ends local it negotiates ${checksum:-?} for --checksum.")
    # rsync's quick check: size and time equal, nothing read.
    local quick=(--stdout /dev/null -- rsync -a "$core/so/" "$work/row3-dep1/so/")
    compare "3q" fan quick
    add_row "3q. same, against rsync's quick check" "$fan_result" "rsync -a, nothing to transfer" \
      "$peer_result" 1.0
    # The core's libraries built again with the same bytes: only they are read.
    local rebuild="for f in $(q "$core/so")/*.so; do cp \"\$f\" \"\$f.new\" && mv \"\$f.new\" \"\$f\"; done && sync"
    local rebuilt=(--prepare "$rebuild" --stdout /dev/null -- "$fanrig")
    local digests=(--prepare "$rebuild" --stdout /dev/null -- openssl dgst -sha256 "${targets[@]}")
    bash -c "$rebuild"
    "$fanrig" >/dev/null 2>>"$runs_log"
    compare "3n" rebuilt digests
    add_row "3n. same, the core's libraries rebuilt with the same bytes (new inodes and times)" \
      "$fan_result" "openssl dgst -sha256, ${#targets[@]} files" "$peer_result" 0.3
  else
    add_row "4. check $library_count unchanged libraries of $library_mib MiB, $count dependents in one run" \
      "$fan_result" "openssl dgst -sha256, ${#targets[@]} files" "$peer_result" 0.45
  fi
}

# The rebuild log rows: a build printing `2` MiB and failing (and, with `3`
# set to "both", succeeding too), fanrig against the build alone, with
# fanrig's peak RSS against the bound of its memory (the log beyond 32 MiB goes
# to a temporary file).
#   log_rows ROW MIB failing|both
log_rows() {
  local row=$1 core=$work/row$1 dep=$work/row$1-dep bytes=$(($2 * 1024 * 1024)) variants=failing
  [[ $3 == both ]] && variants="failing succeeding"
  say "$row: a build printing $2 MiB"
  make_small_core "$core"
  use_core "$core" dep "$dep"
  local fan=(--stdout /dev/null -- "$fanrig") peer variant status rss limit=$((96 * 1024))
  for variant in $variants; do
    status=1
    [[ $variant == succeeding ]] && status=0
    make_dependent "$dep" "$(q "$tools/write_build_log") $bytes
exit $status"
    check_fanrig 1 $((1 - status)) "$status"
    peer=(--dir "$dep/build" --stdout /dev/null --status "$status" -- bash rebuild.sh)
    compare "$row $variant" fan peer
    if [[ $variant == failing ]]; then
      add_row "$row. rebuild log: a build printing $2 MiB of CMake lines and failing (log dumped to /dev/null)" \
        "$fan_result" "bash rebuild.sh > /dev/null" "$peer_result" 1.3
    else
      add_row "${row}s. same, the build succeeding (reading only)" "$fan_result" \
        "bash rebuild.sh > /dev/null" "$peer_result"
    fi
    rss=$(field "$fan_result" 4)
    table+=("| $row${variant:0:1}m. peak RSS of fanrig, $variant build | $(mib "$rss") | bound: $(mib "$limit") | $(ratio "$rss" "$limit") | $([[ $variant == failing ]] && target "$rss" "$limit" 1.0 || echo report) |")
  done
}

row5() { log_rows 5 "$log_mib" both; }

row6() {
  local examples=$work/row6 core=$work/row6-core jobs
  jobs=$(nproc)
  say "6: the two examples with nothing changed (their first build comes first)"
  mkdir -p "$examples" "$core/so"
  # The examples as the checkout has them, without any build of them.
  git -C "$checkout" ls-files -z -- examples/urlcheck examples/tokentool |
    (cd "$checkout" && xargs -0 cp --parents -t "$examples")
  cp -a "$build/kavowsc" "$core/kavowsc"
  cp -a "$build/so/libkavowsc.so" "$core/so/"
  use_core "$core" urlcheck "$examples/examples/urlcheck" tokentool "$examples/examples/tokentool"
  check_fanrig 2 2 0 # the first, full build
  check_fanrig 2 2 0 # whatever a first rerun settles

  local fan=(--stdout /dev/null -- "$fanrig")
  local peer=(--stdout /dev/null -- bash -c
    "make -j$jobs -C $(q "$examples/examples/urlcheck/build") && make -j$jobs -C $(q "$examples/examples/tokentool/build")")
  compare "6" fan peer
  add_row "6. the two examples, nothing changed" "$fan_result" "make in both build dirs" \
    "$peer_result"
}

# Whether benchmark `1` is a 2 KiB case.
is_2kib() { grep -Eiq '(^|[^0-9])2048([^0-9]|$)|2 ?KiB|(^|[^0-9])2k([^a-z]|$)' <<<"$1"; }

# Nanoseconds for a Google Benchmark time `1` in unit `2`.
nanoseconds() {
  awk -v t="$1" -v u="$2" 'BEGIN {
    f = (u == "us") ? 1e3 : (u == "ms") ? 1e6 : (u == "s") ? 1e9 : 1; printf "%.6f", t * f }'
}

nanos() {
  awk -v n="$1" 'BEGIN {
    if (n >= 1e6) printf "%.2f ms", n / 1e6; else if (n >= 1e3) printf "%.2f us", n / 1e3;
    else printf "%.1f ns", n }'
}

# --- Row 10: opening inside a root ---------------------------------------------
# OpenInRoot against a plain openat of the same five-name path, with its own
# walk (kernels without openat2) and IsSafePath followed by open beside it.
row10() {
  say "10: opening a file by a request of five names (Google Benchmark, $runs repetitions)"
  local json=$work/open_in_root_bench.json
  "$build/bin/path_traversal_bench" --benchmark_filter='^BM_5Names_' --benchmark_format=json \
    --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true >"$json" 2>>"$runs_log"
  # The median of each, in nanoseconds, by name.
  local -A median_ns=()
  local name time unit
  while IFS=$'\t' read -r name time unit; do
    median_ns[$name]=$(nanoseconds "$time" "$unit")
  done < <(jq -r '.benchmarks[] | select(.aggregate_name == "median")
      | [.run_name, .real_time, .time_unit] | @tsv' "$json")
  local floor=${median_ns[BM_5Names_Openat]:-}
  if [[ -z $floor ]]; then
    say "row 10: the benchmark gave no median for BM_5Names_Openat"
    exit 1
  fi
  local what limit
  for what in OpenInRoot OpenInRootByWalk IsSafePathThenOpen; do
    time=${median_ns[BM_5Names_$what]:-}
    [[ -n $time ]] || continue
    limit=report
    [[ $what == OpenInRoot ]] && limit=$(target "$time" "$floor" 1.5)
    table+=("| 10. BM_5Names_$what (a/b/c/d/file) | $(nanos "$time") | openat of the same path: $(nanos "$floor") | $(ratio "$time" "$floor") | $limit |")
  done
}

row7() {
  say "7: the URL functions (Google Benchmark, $runs repetitions)"
  local json=$work/path_traversal_bench.json
  # The file-opening benchmarks are row 10's.
  "$build/bin/path_traversal_bench" --benchmark_filter='-^BM_5Names_' --benchmark_format=json \
    --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true >"$json" 2>>"$runs_log"
  # name TAB nanoseconds, the median over the repetitions.
  local results=() line name time unit
  while IFS=$'\t' read -r name time unit; do
    results+=("$name"$'\t'"$(nanoseconds "$time" "$unit")")
  done < <(jq -r '.benchmarks[]
      | select(.run_type == "iteration" or .aggregate_name == "median")
      | [.run_name, .real_time, .time_unit] | @tsv' "$json")

  # The baseline of a case is the 2 KiB baseline run on the same path: the one
  # whose first argument ("/N") is the case's; without arguments, the first.
  local -A baselines=()
  for line in "${results[@]}"; do
    name=${line%%$'\t'*}
    if grep -iq baseline <<<"$name" && is_2kib "$name"; then
      local path_case=""
      [[ $name =~ /([0-9]+) ]] && path_case=${BASH_REMATCH[1]}
      [[ -n ${baselines[x$path_case]:-} ]] || baselines[x$path_case]=$line
    fi
  done
  local baseline baseline_time
  for line in "${results[@]}"; do
    name=${line%%$'\t'*}
    time=${line#*$'\t'}
    local path_case=""
    [[ $name =~ /([0-9]+) ]] && path_case=${BASH_REMATCH[1]}
    local chosen=${baselines[x$path_case]:-}
    baseline=${chosen%%$'\t'*}
    baseline_time=${chosen#*$'\t'}
    if [[ -n $chosen && $name != "$baseline" ]] && is_2kib "$name" &&
      grep -Eq 'AnalyzeUrlTraversal|HasPathTraversalPattern' <<<"$name"; then
      table+=("| 7. $name | $(nanos "$time") | $baseline: $(nanos "$baseline_time") | $(ratio "$time" "$baseline_time") | report |")
    else
      table+=("| 7. $name | $(nanos "$time") | - | - | $(grep -iq baseline <<<"$name" && echo baseline || echo -) |")
    fi
  done
}

# --- Row 8: the dry run -------------------------------------------------------
# `fanrig --dry-run` on the row-1 sized header tree and 8 libraries, nothing
# changed, against what a person would run to find out the same: `diff -rq`
# of the two header trees and `cmp` of each library with its copy.
row8() {
  local core=$work/row8 dep=$work/row8-dep
  say "8: dry run over $(thousands "$header_count") headers and $library_count libraries, nothing changed"
  "$tools/make_header_tree" "$core/kavowsc" "$header_count" "$folder_count" 1 >/dev/null
  make_libraries "$core/so"
  make_dependent "$dep" "exit 0"
  use_core "$core" dep "$dep"
  check_fanrig 1 1 0
  local summary
  summary=$(NO_COLOR=1 "$fanrig" --dry-run 2>>"$runs_log" | tail -n 1)
  if [[ $summary != "Dry run: 0 would change, 1 up to date, 0 would fail" ]]; then
    say "the dry run did not find the dependent up to date: $summary"
    exit 1
  fi
  local cmp_all="diff -rq $(q "$core/kavowsc") $(q "$dep/kavowsc") >/dev/null && for f in $(q "$core/so")/*.so; do cmp -s \"\$f\" $(q "$dep/so")/\"\${f##*/}\" || exit 1; done"
  local fan=(--stdout /dev/null -- "$fanrig" --dry-run)
  local peer=(-- bash -c "$cmp_all")
  compare "8 dry run" fan peer
  add_row "8. dry run, $(thousands "$header_count") headers and $library_count libraries of $library_mib MiB, nothing changed" \
    "$fan_result" "diff -rq + cmp" "$peer_result" 1.2

  # The headers alone: the libraries are compared on two threads, cmp on one.
  mv "$core/so" "$work/row8-so"
  mkdir "$core/so"
  local headers_only=(-- diff -rq "$core/kavowsc" "$dep/kavowsc")
  compare "8h dry run, headers only" fan headers_only
  add_row "8h. same, the headers alone (no libraries)" "$fan_result" "diff -rq" "$peer_result"
}

# Row 9: a build printing 512 MiB and failing; fanrig's memory stays bounded.
row9() { log_rows 9 "${BENCH_HUGE_LOG_MIB:-512}" failing; }

# --- Rows 11-13: the core at request rate ------------------------------------
# Google Benchmark programs of the core, each built here on first use, run with
# RUNS repetitions whose order is shuffled (so a change in load falls on every
# case alike); every cell is the median processor time of one call.

# Builds and runs the benchmark program `1`; its JSON goes to $work/`1`.json.
core_bench_run() {
  cmake --build "$build" --target "$1" >>"$build/bench-build.log" 2>&1 || {
    tail -n 40 "$build/bench-build.log" >&2
    exit 1
  }
  "$build/bin/$1" --benchmark_format=json --benchmark_repetitions="$runs" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    >"$work/$1.json" 2>>"$runs_log"
}

# The median processor time, in nanoseconds, of benchmark `2` in the run of `1`.
core_ns() {
  local line
  line=$(jq -r --arg name "$2" '.benchmarks[]
      | select(.run_name == $name and .aggregate_name == "median")
      | "\(.cpu_time) \(.time_unit)"' "$work/$1.json")
  [[ -n $line ]] || {
    say "no benchmark $2 in $1"
    exit 1
  }
  nanoseconds "${line% *}" "${line#* }"
}

# The median of counter `3` of benchmark `2` in the run of `1`.
core_counter() {
  jq -r --arg name "$2" --arg counter "$3" '.benchmarks[]
      | select(.run_name == $name and .aggregate_name == "median") | .[$counter]' "$work/$1.json"
}

# A row comparing two times in nanoseconds.
#   core_row WHAT NS PEER_WHAT PEER_NS [LIMIT]
core_row() {
  local goal=report
  [[ -z ${5:-} ]] || goal=$(target "$2" "$4" "$5")
  table+=("| $1 | $(nanos "$2") | $3: $(nanos "$4") | $(ratio "$2" "$4") | $goal |")
}

row11() {
  say "11: IPTable::IPExist beside inet_pton + one hash lookup (Google Benchmark, $runs repetitions)"
  core_bench_run addrtab_bench
  local n kind hit floor small
  for kind in Hit Miss; do
    for n in 10 10000 100000; do
      hit=$(core_ns addrtab_bench "BM_IPExist$kind/$n")
      floor=$(core_ns addrtab_bench "BM_Floor$kind/$n")
      core_row "11. IPExist, ${kind,,}, $(thousands "$n") one-address entries" "$hit" \
        "inet_pton + unordered_set lookup, $(thousands "$n") addresses" "$floor" 3
    done
    hit=$(core_ns addrtab_bench "BM_IPExist${kind}TenLists")
    floor=$(core_ns addrtab_bench "BM_Floor$kind/100000")
    core_row "11. IPExist, ${kind,,}, 10 lists of 10,000 addresses" "$hit" \
      "inet_pton + unordered_set lookup, 100,000 addresses" "$floor" 3
    small=$(core_ns addrtab_bench "BM_IPExist$kind/10")
    core_row "11s. IPExist, ${kind,,}, 100,000 entries against 10" \
      "$(core_ns addrtab_bench "BM_IPExist$kind/100000")" "the same on 10 entries" "$small" 2
  done
}

row12() {
  say "12: IPTable::Update and memory per held address (Google Benchmark, $runs repetitions)"
  [[ -f $work/addrtab_bench.json ]] || core_bench_run addrtab_bench
  core_row "12. Update, nothing lapsed, 100,000 entries" \
    "$(core_ns addrtab_bench BM_UpdateNothingLapsed/100000)" "the same on 10 entries" \
    "$(core_ns addrtab_bench BM_UpdateNothingLapsed/10)" 2
  local lapsed per
  lapsed=$(core_ns addrtab_bench BM_UpdateOnePercentLapsed/100000)
  per=$(awk -v t="$lapsed" 'BEGIN { printf "%.6f", t / 1000 }')
  table+=("| 12p. Update, 1 % lapsed: 1,000 of 100,000 entries removed | $(nanos "$lapsed") | per removed entry: $(nanos "$per") | - | report |")
  local floor bytes what
  floor=$(core_counter addrtab_bench BM_MemoryFloorSet/iterations:1 bytes_per_address)
  for what in OneAddressEntries TenLists; do
    bytes=$(core_counter addrtab_bench "BM_Memory$what/iterations:1" bytes_per_address)
    table+=("| 12m. heap bytes per held address, $([[ $what == TenLists ]] && echo "10 lists of 10,000" || echo "100,000 one-address entries") | $(printf '%.0f B' "$bytes") | unordered_set of 16-byte keys: $(printf '%.0f B' "$floor") | $(ratio "$bytes" "$floor") | report |")
  done
}

row13() {
  say "13: JsonUnicodeWriter::write beside jsoncpp and RapidJSON (Google Benchmark, $runs repetitions)"
  core_bench_run jsonemit_bench
  local doc write label
  for doc in short_line log_entry; do
    label="a 153-byte access log line"
    [[ $doc == log_entry ]] && label="a 300-byte log entry (a double, text outside ASCII)"
    write=$(core_ns jsonemit_bench "BM_Write/$doc")
    core_row "13. JsonUnicodeWriter::write, $label" "$write" \
      "jsoncpp, new stream writer + ostringstream per call" \
      "$(core_ns jsonemit_bench "BM_JsoncppPlainWay/$doc")" 0.7
    if jq -e '.benchmarks[] | select(.run_name | startswith("BM_RapidJsonWriter"))' \
      "$work/jsonemit_bench.json" >/dev/null; then
      core_row "13r. the same beside RapidJSON" "$write" "rapidjson::Writer, same document" \
        "$(core_ns jsonemit_bench "BM_RapidJsonWriter/$doc")"
    fi
  done
  core_row "13i. write, the log entry with ill-formed UTF-8 (repaired)" \
    "$(core_ns jsonemit_bench BM_Write/log_entry_ill_formed)" "the same, well-formed" \
    "$(core_ns jsonemit_bench BM_Write/log_entry)"
}

# --- Rows 14-16: the core in a real server ----------------------------------
# examples/fileserver, built in Release against the bench build's core, under
# wrk (2 threads, 64 connections, loopback) asking for one small file. The two
# servers of a row run in alternation, RUNS times each, for BENCH_WRK_SECONDS
# (default 5) each; the cells are the medians of wrk's requests per second.

fileserver_work=
# Builds the fileserver twice, once as deployed and once with a plain openat,
# and makes its site: one 1 KiB page, a 100,000-entry ban list and an empty one.
fileserver_setup() {
  [[ -z $fileserver_work ]] || return 0
  fileserver_work=$work/fileserver
  say "building examples/fileserver in Release, with OpenInRoot and with a plain openat"
  {
    bash examples/fileserver/tests/build.sh examples/fileserver "$build/kavowsc" "$build/so" \
      "$fileserver_work/build" &&
      cmake -S "$fileserver_work/build/fileserver" -B "$fileserver_work/plain" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DFILESERVER_PLAIN_OPENAT=ON &&
      cmake --build "$fileserver_work/plain"
  } >>"$build/bench-build.log" 2>&1 || {
    tail -n 40 "$build/bench-build.log" >&2
    exit 1
  }
  mkdir -p "$fileserver_work/site"
  head -c 1024 /dev/zero | tr '\0' 'x' >"$fileserver_work/site/page.html"
  head -c $((1024 * 1024)) /dev/urandom >"$fileserver_work/site/large.bin"
  local far=$(($(date +%s) + 86400))
  awk -v far="$far" 'BEGIN { for (i = 0; i < 100000; i++)
    printf "10.%d.%d.%d %d\n", int(i / 65536), int(i / 256) % 256, i % 256, far }' \
    >"$fileserver_work/bans-100000.txt"
  : >"$fileserver_work/bans-empty.txt"
}

# Loads `url` with wrk (an untimed second first) while the processes `2...`
# serve it, and prints "REQUESTS_PER_SECOND SERVER_CPU_NS_PER_REQUEST".
#   wrk_rate URL PID...
wrk_rate() {
  local url=$1
  shift
  wrk -t 2 -c 64 -d 1s "$url" >/dev/null 2>&1 # warm up: workers, caches, the id source
  local wrk_out cpu_before cpu_after
  cpu_before=$(processor_ticks "$@")
  wrk_out=$(wrk -t 2 -c 64 -d "${BENCH_WRK_SECONDS:-5}s" "$url" 2>&1)
  cpu_after=$(processor_ticks "$@")
  echo "$wrk_out" >>"$runs_log"
  if grep -q 'Socket errors\|Non-2xx' <<<"$wrk_out"; then
    say "wrk saw errors: $wrk_out"
    return 1
  fi
  local rps
  rps=$(sed -n 's/^Requests\/sec: *//p' <<<"$wrk_out")
  awk -v r="$rps" -v t=$((cpu_after - cpu_before)) -v hz="$(getconf CLK_TCK)" \
    -v s="${BENCH_WRK_SECONDS:-5}" 'BEGIN { printf "%s %.0f\n", r, t / hz * 1e9 / (r * s) }'
}

# The user and system time of the processes given, in clock ticks.
processor_ticks() {
  local pid total=0
  for pid in "$@"; do
    total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
  done
  echo "$total"
}

# Runs the server `1` with ban list `2` under wrk for one measurement of the
# file `3` (default page.html) and prints
# "REQUESTS_PER_SECOND CORE_NS_PER_REQUEST SERVER_CPU_NS_PER_REQUEST".
fileserver_measure() {
  local binary=$1 bans=$2 file=${3:-page.html} out=$fileserver_work/server.out
  local log=$fileserver_work/access.log
  "$binary" --root "$fileserver_work/site" --ban-list "$bans" --log "$log" \
    >"$out" 2>"$fileserver_work/server.err" &
  local pid=$! tries=0 port=
  while [[ -z $port ]] && ((tries++ < 600)) && kill -0 "$pid" 2>/dev/null; do
    sleep 0.05
    port=$(sed -n '1s/^listening on 127\.0\.0\.1://p' "$out")
  done
  [[ -n $port ]] || {
    kill "$pid" 2>/dev/null
    say "the fileserver did not start (output: $(cat "$out"); errors: $(cat "$fileserver_work/server.err"))"
    exit 1
  }
  local rate status=0
  rate=$(wrk_rate "http://127.0.0.1:$port/$file" "$pid") || status=$?
  kill "$pid"
  wait "$pid" || true
  ((status == 0)) || exit 1
  local core
  core=$(sed -nE 's/.* took ([0-9]+) ns of processor time per request$/\1/p' "$fileserver_work/server.err")
  echo "${rate%% *} $core ${rate##* }"
  rm -f "$log"
}

# The median of the numbers given.
median_of() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { printf "%.6f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Alternates servers A and B, RUNS times; sets a_rps, b_rps (medians),
# a_core (median of A's core processor time per request) and a_cpu, b_cpu
# (medians of each server's whole processor time per request).
#   fileserver_compare LABEL A_BINARY A_BANS B_BINARY B_BANS
fileserver_compare() {
  local a=() b=() cores=() cpus=() b_cpus=() one two round
  for ((round = 1; round <= runs; round++)); do
    echo "$1: A" >>"$runs_log"
    one=$(fileserver_measure "$2" "$3")
    echo "$1: B" >>"$runs_log"
    two=$(fileserver_measure "$4" "$5")
    a+=("${one%% *}")
    b+=("${two%% *}")
    cores+=("$(cut -d' ' -f2 <<<"$one")")
    cpus+=("$(cut -d' ' -f3 <<<"$one")")
    b_cpus+=("$(cut -d' ' -f3 <<<"$two")")
  done
  a_rps=$(median_of "${a[@]}")
  b_rps=$(median_of "${b[@]}")
  a_core=$(median_of "${cores[@]}")
  a_cpu=$(median_of "${cpus[@]}")
  b_cpu=$(median_of "${b_cpus[@]}")
}

# The row of the servers' processor time per request, which a busy machine
# moves less than the request rate.
cpu_row() {
  core_row "$1" "$a_cpu" "$2" "$b_cpu"
}

# A row of two request rates; the target is a lower bound on A / B.
#   rate_row WHAT A_RPS PEER_WHAT B_RPS MIN_RATIO
rate_row() {
  local goal
  goal=$(awk -v a="$2" -v b="$4" -v limit="$5" \
    'BEGIN { printf ">= %sx (%s)", limit, (a / b >= limit - 1e-9) ? "met" : "missed" }')
  table+=("| $1 | $(printf '%.0f req/s' "$2") | $3: $(printf '%.0f req/s' "$4") | $(ratio "$2" "$4") | $goal |")
}

row14() {
  fileserver_setup
  say "14: fileserver with a 100,000-entry ban list against an empty one (wrk, $runs runs each)"
  local server=$fileserver_work/build/fileserver/build/fileserver
  fileserver_compare "14 ban list" "$server" "$fileserver_work/bans-100000.txt" \
    "$server" "$fileserver_work/bans-empty.txt"
  rate_row "14. fileserver, one 1 KiB file, 100,000-entry ban list" "$a_rps" \
    "the same, empty ban list" "$b_rps" 0.97
  cpu_row "14c. the same, the server's processor time per request" "the same, empty ban list"
}

row15() {
  fileserver_setup
  say "15: fileserver opening with OpenInRoot against a plain openat build (wrk, $runs runs each)"
  fileserver_compare "15 open" "$fileserver_work/build/fileserver/build/fileserver" \
    "$fileserver_work/bans-empty.txt" "$fileserver_work/plain/fileserver" \
    "$fileserver_work/bans-empty.txt"
  rate_row "15. fileserver, one 1 KiB file, opened with OpenInRoot" "$a_rps" \
    "the same server opening with a plain openat" "$b_rps" 0.95
  cpu_row "15c. the same, the server's processor time per request" \
    "the same server opening with a plain openat"
}

row16() {
  fileserver_setup
  say "16: the core's share of the fileserver's processor time per request ($runs runs)"
  local server=$fileserver_work/build/fileserver/build/fileserver
  fileserver_compare "16 share" "$server" "$fileserver_work/bans-100000.txt" \
    "$server" "$fileserver_work/bans-100000.txt"
  table+=("| 16. the core's work per request (URL check, ban lookup in 100,000, open, request id, log line), processor time | $(nanos "$a_core") | the server's whole processor time per request: $(nanos "$a_cpu") | $(awk -v a="$a_core" -v b="$a_cpu" 'BEGIN { printf "%.1f %%", 100 * a / b }') | report |")
}

# --- Row 20: fileserver beside nginx -------------------------------------------
# The distribution's nginx serves the same site on loopback from a
# configuration of its own in a temporary directory (its pid file, logs and
# temporary files there too), with as many worker processes as the fileserver
# has event-loop threads and its access log on, as the fileserver's is. Both
# run under the same wrk load, in alternation, RUNS times each, for the 1 KiB
# page and for a 1 MiB file.

# Starts nginx on a free loopback port; sets nginx_pid and nginx_port.
nginx_start() {
  local dir=$fileserver_work/nginx
  rm -rf "$dir"
  mkdir -p "$dir"
  nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  # As root, nginx's workers would switch to a user who cannot read the site.
  local user=""
  ((EUID == 0)) && user="user root;"
  cat >"$dir/nginx.conf" <<EOF
$user
daemon off;
worker_processes $(($(nproc) < 4 ? $(nproc) : 4));
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  types { text/html html; }
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    root $fileserver_work/site;
  }
}
EOF
  /usr/sbin/nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" 2>"$dir/stderr" &
  nginx_pid=$!
  local tries=0
  until curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/page.html"; do
    if ((tries++ > 100)) || ! kill -0 "$nginx_pid" 2>/dev/null; then
      say "nginx did not start: $(cat "$dir/stderr" "$dir/error.log" 2>/dev/null)"
      kill "$nginx_pid" 2>/dev/null
      exit 1
    fi
    sleep 0.05
  done
}

# One measurement of nginx serving `1`: "REQUESTS_PER_SECOND CPU_NS_PER_REQUEST".
nginx_measure() {
  nginx_start
  local workers rate status=0
  workers=$(ps --ppid "$nginx_pid" -o pid= | tr '\n' ' ')
  # shellcheck disable=SC2086  # the worker ids are words
  rate=$(wrk_rate "http://127.0.0.1:$nginx_port/$1" "$nginx_pid" $workers) || status=$?
  kill "$nginx_pid"
  wait "$nginx_pid" || true
  ((status == 0)) || exit 1
  echo "$rate"
}

row20() {
  fileserver_setup
  local server=$fileserver_work/build/fileserver/build/fileserver file label
  for file in page.html large.bin; do
    label="one 1 KiB file"
    [[ $file == large.bin ]] && label="one 1 MiB file"
    say "20: fileserver beside nginx, $label (wrk, $runs runs each)"
    local a=() b=() a_cpus=() b_cpus=() one two round
    for ((round = 1; round <= runs; round++)); do
      echo "20 $file: fileserver" >>"$runs_log"
      one=$(fileserver_measure "$server" "$fileserver_work/bans-empty.txt" "$file")
      echo "20 $file: nginx" >>"$runs_log"
      two=$(nginx_measure "$file")
      a+=("${one%% *}")
      a_cpus+=("${one##* }")
      b+=("${two%% *}")
      b_cpus+=("${two##* }")
    done
    a_rps=$(median_of "${a[@]}")
    b_rps=$(median_of "${b[@]}")
    a_cpu=$(median_of "${a_cpus[@]}")
    b_cpu=$(median_of "${b_cpus[@]}")
    if [[ $file == page.html ]]; then
      rate_row "20. fileserver, $label, beside nginx" "$a_rps" "nginx $(nginx -v 2>&1 | sed 's/.*\///'), same site and load" "$b_rps" 0.5
      cpu_row "20c. the same, the server's processor time per request" "nginx, master and workers"
    else
      table+=("| 20m. fileserver, $label, beside nginx | $(printf '%.0f req/s' "$a_rps") | nginx: $(printf '%.0f req/s' "$b_rps") | $(ratio "$a_rps" "$b_rps") | report |")
      cpu_row "20mc. the same, the server's processor time per request" "nginx, master and workers"
    fi
  done
}

# --- Row 19: dependents side by side (-j 2 against -j 1) ---------------------
# A dependent's rebuild spends much of its time where one core does the work
# (CMake's configure step); two at once fill the second core meanwhile.

# `1` with a clean build directory: only its rebuild.sh is left.
clean_build_command() {
  printf 'find %s -mindepth 1 ! -name rebuild.sh -exec rm -rf {} +' "$(q "$1/build")"
}

row19() {
  local core=$work/row19 names=() targets=() prepare="true" i dep
  say "19: 4 dependents, each a CMake configure and a compile of 3 files, -j 2 against -j 1"
  make_small_core "$core"
  for ((i = 0; i < 4; i++)); do
    dep=$work/row19-dep$i
    mkdir -p "$dep"
    printf 'cmake_minimum_required(VERSION 3.16)\nproject(dep%d CXX)\nadd_executable(dep%d a.cc b.cc c.cc)\n' \
      "$i" "$i" >"$dep/CMakeLists.txt"
    printf 'int B();\nint C();\nint main() { return B() + C(); }\n' >"$dep/a.cc"
    printf 'int B() { return 0; }\n' >"$dep/b.cc"
    printf 'int C() { return 0; }\n' >"$dep/c.cc"
    make_dependent "$dep" "set -e
cmake -S .. -B . -G 'Unix Makefiles' >/dev/null
make -j\"\$(nproc)\""
    targets+=("dep$i" "$dep")
    prepare+=" && $(clean_build_command "$dep")"
  done
  use_core "$core" "${targets[@]}"
  bash -c "$prepare"
  check_fanrig 4 4 0
  local side_by_side=(--prepare "$prepare" --stdout /dev/null -- "$fanrig" -j 2)
  local one_by_one=(--prepare "$prepare" --stdout /dev/null -- "$fanrig" -j 1)
  compare "19" side_by_side one_by_one
  add_row "19. 4 dependents, each a CMake configure and 3 files compiled from a clean build directory: fanrig -j 2" \
    "$fan_result" "fanrig -j 1" "$peer_result" 0.6

  # The two examples against the real core, from clean build directories.
  local real=$work/row19-core examples=() name
  mkdir -p "$real"
  cp -a "$build/kavowsc" "$real/kavowsc"
  cp -a "$build/so" "$real/so"
  prepare="true"
  for name in tokentool urlcheck; do
    cp -a "$checkout/examples/$name" "$work/row19-$name"
    examples+=("$name" "$work/row19-$name")
    prepare+=" && $(clean_build_command "$work/row19-$name")"
  done
  use_core "$real" "${examples[@]}"
  bash -c "$prepare"
  check_fanrig 2 2 0
  side_by_side=(--prepare "$prepare" --stdout /dev/null -- "$fanrig" -j 2)
  one_by_one=(--prepare "$prepare" --stdout /dev/null -- "$fanrig" -j 1)
  compare "19e" side_by_side one_by_one
  add_row "19e. the two examples from clean build directories: fanrig -j 2" "$fan_result" \
    "fanrig -j 1" "$peer_result"
}

# --- Run ---------------------------------------------------------------------

for row in $rows; do
  case $row in
    2 | 3 | 4)
      if [[ ! -d $work/libs/new ]]; then
        say "making $library_count x 2 random libraries of $library_mib MiB"
        # The old ones first: a dependent's copy is older than the core's build.
        make_libraries "$work/libs/old"
        make_libraries "$work/libs/new"
      fi
      ;;
  esac
  case $row in
    10) row10 ;;
    1) row1 ;;
    2) row2 ;;
    3) check_unchanged 1 3 ;;
    4) check_unchanged 3 4 ;;
    5) row5 ;;
    6) row6 ;;
    7) row7 ;;
    8) row8 ;;
    9) row9 ;;
    *)
      if declare -F "row$row" >/dev/null; then
        "row$row"
      else
        say "no row $row"
        exit 1
      fi
      ;;
  esac
done

cpu=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo | head -n 1)
commit=$(git -C "$checkout" rev-parse --short HEAD 2>/dev/null || echo "no git")
git -C "$checkout" diff --quiet HEAD -- 2>/dev/null || commit+=" with uncommitted changes"
echo
echo "fanrig and the core at $commit"
echo "machine: ${cpu:-unknown CPU}, $(nproc) cores, Linux $(uname -r)," \
  "temp dir ${TMPDIR:-/tmp} on $(df --output=fstype "$work" | tail -n 1)," \
  "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at the end"
echo "warm page cache (never dropped; an untimed run precedes every measurement);" \
  "median of $runs runs; Release build; fanrig's standard output to /dev/null"
echo
echo "| what | fanrig | peer | ratio | target |"
echo "|---|---|---|---|---|"
printf '%s\n' "${table[@]}"
if ((${#notes[@]} > 0)); then
  echo
  echo "${notes[*]}"
fi
