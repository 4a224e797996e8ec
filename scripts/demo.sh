#!/usr/bin/env bash
# fanrig's main job on this checkout: installs what is missing, builds the core
# and fanrig into build/ (or build-demo/, see below), distributes the core to
# the three example dependents
# under examples/ (rebuilding each with CMake), then runs each of them once:
# fileserver is started on a free loopback port, asked for a page and for a
# traversal with curl, and stopped by its process id.
#
# A build/ configured for another core root (KAVO_CORE_ROOT) is left exactly as
# it is: the demo then builds into build-demo/, whose core root is a directory
# of its own with build/ linked to build-demo/. A build/ that does not exist yet
# is made without the tests, which need the development packages.
#
# The configuration (build/core_distribute.json, or build-demo/...) is written
# only when it does not exist yet: a configuration you wrote yourself is used
# as it is, never overwritten.
# A second run is quick: an unchanged library is not copied again, and the
# examples' builds are incremental.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd -P)

bash scripts/install-deps.sh

# The core root a build directory was configured for, from its CMake cache;
# empty when it has none.
configured_core_root() {
  local cache=$1/CMakeCache.txt
  [[ -f $cache ]] || return 0
  sed -n 's/^KAVO_CORE_ROOT:[A-Z]*=//p' "$cache"
}

build=build
settings=(-DKAVO_CORE_ROOT="$checkout")
if [[ -f build/CMakeCache.txt ]]; then
  own_root=$(configured_core_root build)
  if [[ $(realpath -m "$own_root") != "$checkout" ]]; then
    # Yours: the demo stays out of it.
    build="build-demo"
    echo "build/ is configured for the core root $own_root; the demo builds in $build/ instead."
    mkdir -p "$build/core-root"
    ln -sfn .. "$build/core-root/build"
    settings=(-DKAVO_CORE_ROOT="$checkout/$build/core-root")
  else
    settings=()  # this checkout's own: its other settings stay as they are
  fi
fi
[[ -f $build/CMakeCache.txt ]] || settings+=(-DKAVO_BUILD_TESTS=OFF)
cmake -S . -B "$build" -G Ninja "${settings[@]}" >/dev/null
# fanrig and what it distributes: the library and its staged header tree.
cmake --build "$build" -j "$(nproc)" --target fanrig kavowsc

# Writes `text` as a JSON string, quotes included.
json_string() {
  local text=${1//\\/\\\\}
  printf '"%s"' "${text//\"/\\\"}"
}

config=$build/core_distribute.json
if [[ -e $config ]]; then
  echo "Using your existing $config as it is (delete it to have the examples written there)."
else
  {
    echo "["
    echo "  {\"Program\": \"urlcheck\", \"Path\": $(json_string "$checkout/examples/urlcheck")},"
    echo "  {\"Program\": \"tokentool\", \"Path\": $(json_string "$checkout/examples/tokentool")},"
    echo "  {\"Program\": \"fileserver\", \"Path\": $(json_string "$checkout/examples/fileserver")}"
    echo "]"
  } >"$config"
  echo "Wrote $config naming the three examples."
fi
echo

"$build/bin/fanrig"

# Runs one rebuilt example with `args`, its standard input read from `input`,
# or says why it cannot.
#   run_example PROGRAM INPUT [ARGS...]
run_example() {
  local program=$1 input=$2
  shift 2
  local binary=examples/$program/build/$program
  echo
  if [[ ! -x $binary ]]; then
    echo "$program was not built (is it listed in $config?)"
    return 0
  fi
  local shown="\$ $binary"
  (($# == 0)) || shown+=" $*"
  [[ $input == /dev/null ]] || shown+=" < $input"
  echo "$shown"
  "$binary" "$@" <"$input"
}

run_example urlcheck examples/urlcheck/sample-paths.txt
run_example tokentool /dev/null examples/tokentool/allow-table.txt \
  10.0.0.7 ::ffff:192.168.1.20 0:0:0:0:0:0:0:1 203.0.113.9 198.51.100.1

# fileserver: serves examples/fileserver/site on a free loopback port; one
# page and one refused traversal, their status lines and their log lines.
demo_fileserver() {
  local binary=examples/fileserver/build/fileserver
  echo
  if [[ ! -x $binary ]]; then
    echo "fileserver was not built (is it listed in $config?)"
    return 0
  fi
  local out log err
  out=$(mktemp) log=$(mktemp) err=$(mktemp)
  echo "\$ $binary --root examples/fileserver/site --log LOG &"
  "$binary" --root examples/fileserver/site --log "$log" >"$out" 2>"$err" &
  local pid=$!
  # Whatever happens below, the server is stopped by its process id.
  trap 'kill "$pid" 2>/dev/null || true; rm -f "$out" "$log" "$err"' EXIT
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    [[ ! -s $out ]] || break
    sleep 0.05
  done
  local first port
  first=$(head -n 1 "$out")
  if [[ $first != "listening on 127.0.0.1:"* ]]; then
    echo "fileserver did not start: $(cat "$err")"
    return 0
  fi
  echo "$first"
  port=${first##*:}
  local url
  for url in "http://127.0.0.1:$port/" "http://127.0.0.1:$port/docs/%2e%2e/%2e%2e/etc/passwd"; do
    echo "\$ curl -si --path-as-is $url | head -n 1"
    curl -si --path-as-is "$url" | head -n 1 | tr -d '\r'
  done
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "\$ cat LOG"
  cat "$log"
  rm -f "$out" "$log" "$err"
  trap - EXIT
}
demo_fileserver
