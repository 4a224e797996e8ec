#!/usr/bin/env bash
# Installs the Debian packages this project needs, and only those that are
# missing. Quiet when everything is already there.
#
# Usage: scripts/install-deps.sh [--dev] [--lint] [--bench] [--list]
#   (nothing)  what building and running fanrig, the core and the examples need
#   --dev      also what developing needs: the tests, sanitizers, fuzzers and
#              benchmarks (also KAVO_WITH_DEV=1)
#   --lint     --dev and the static checks of scripts/lint.sh (KAVO_WITH_LINT=1)
#   --bench    --dev and what scripts/bench.sh compares with (KAVO_WITH_BENCH=1)
#   --list     print the packages the other options choose, one a line, and
#              install nothing
# KAVO_WITH_FUZZERS=0 leaves clang out of --dev, for a machine that never
# builds the fuzzers.
set -euo pipefail

with_dev=${KAVO_WITH_DEV:-0}
with_lint=${KAVO_WITH_LINT:-0}
with_bench=${KAVO_WITH_BENCH:-0}
list_only=0
for argument in "$@"; do
  case $argument in
    --dev) with_dev=1 ;;
    --lint) with_lint=1 ;;
    --bench) with_bench=1 ;;
    --list) list_only=1 ;;
    -h | --help)
      sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
      exit 0
      ;;
    *)
      echo "install-deps.sh: unknown argument '$argument' (--dev, --lint, --bench or --list)" >&2
      exit 2
      ;;
  esac
done
[[ $with_lint == 1 || $with_bench == 1 ]] && with_dev=1

# Building fanrig, the core and the examples; running fanrig (bash runs the
# dependents' rebuild scripts) and scripts/demo.sh (curl asks the example file
# server for a page).
packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libjsoncpp-dev libfmt-dev
  bash coreutils util-linux curl
  # The fileserver example's HTTP layer: Boost.Beast and asio (header-only).
  libboost-dev
)
if [[ $with_dev == 1 ]]; then
  packages+=(
    # The tests, and Google Benchmark for the core's benchmark programs
    # (KAVO_BUILD_BENCHMARKS). GCC's sanitizer runtimes come with g++.
    libgtest-dev libgmock-dev libbenchmark-dev time
    # The end-to-end tests drive fanrig in a real terminal (tmux), build
    # through a local distccd with a compiler cache in front, trace which files
    # a run opens, mount small ext2 images (coarse time stamps) on loop devices
    # and check the manual page with groff.
    tmux distcc ccache strace e2fsprogs mount groff-base
    # The fileserver's tests use real HTTP clients and read its JSON log with
    # Python.
    wrk python3
  )
  # The fuzzers are built with clang, libFuzzer and clang's sanitizer runtimes.
  if [[ "${KAVO_WITH_FUZZERS:-1}" == 1 ]]; then
    packages+=(clang-14 libclang-rt-14-dev)
  fi
fi
# scripts/lint.sh checks formatting and runs the static checks with these;
# nothing else needs them.
if [[ $with_lint == 1 ]]; then
  packages+=(clang-14 clang-format-14 clang-tidy-14 python3)
fi
# scripts/bench.sh compares fanrig with these tools, the example file server
# with nginx, and reads Google Benchmark's JSON with jq; nothing else needs them.
if [[ $with_bench == 1 ]]; then
  packages+=(rsync openssl jq diffutils nginx-light)
  # RapidJSON's Writer, measured beside JsonUnicodeWriter (header-only).
  packages+=(rapidjson-dev)
fi

# Each package once, in the order first named.
declare -A named=()
unique=()
for p in "${packages[@]}"; do
  [[ -n ${named[$p]:-} ]] && continue
  named[$p]=1
  unique+=("$p")
done
if ((list_only)); then
  printf '%s\n' "${unique[@]}"
  exit 0
fi

missing=()
for p in "${unique[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run as root: apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
