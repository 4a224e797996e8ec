#!/usr/bin/env bash
# Installs the Debian packages this project builds and tests with, and only
# those that are missing. Quiet when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libjsoncpp-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  bash util-linux coreutils time
  # The end-to-end tests drive fanrig in a terminal (tmux) and build through a
  # local distccd with a compiler cache in front.
  tmux distcc ccache
  # groff checks fanrig's manual page.
  groff-base
  # The end-to-end tests trace which files a run opens, and mount small ext2
  # images (coarse time stamps) on loop devices.
  strace e2fsprogs mount
  # tmux is the real terminal in which fanrig's live lines are tested.
  tmux
  # The fileserver example is built on Debian's HTTP library; its tests use
  # real HTTP clients and read its JSON log with Python.
  libcpp-httplib-dev curl wrk python3
)
# The fuzzers are built with clang and libFuzzer.
if [[ "${KAVO_WITH_FUZZERS:-1}" == 1 ]]; then
  packages+=(clang-14 libclang-rt-14-dev)
fi
# scripts/lint.sh checks formatting and runs the static checks with these;
# nothing else needs them.
if [[ "${KAVO_WITH_LINT:-0}" == 1 ]]; then
  packages+=(clang-14 clang-format-14 clang-tidy-14 python3)
fi
# scripts/bench.sh compares fanrig with these tools and reads Google Benchmark's
# JSON with jq; nothing else needs them.
if [[ "${KAVO_WITH_BENCH:-0}" == 1 ]]; then
  packages+=(rsync openssl jq diffutils)
  # RapidJSON's Writer, measured beside JsonUnicodeWriter (header-only).
  packages+=(rapidjson-dev)
fi

missing=()
for p in "${packages[@]}"; do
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
