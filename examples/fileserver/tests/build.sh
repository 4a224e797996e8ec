#!/usr/bin/env bash
# Deploys the fileserver example as fanrig would (its own files, the staged
# core's header tree in kavowsc/ and its library in so/), builds it with its
# own build/rebuild.sh, and builds the tests' helper program beside it.
# CXXFLAGS and LDFLAGS reach both builds, so a sanitizer build instruments them.
#
#   build.sh EXAMPLE_DIR HEADER_DIR LIBRARY_DIR WORK_DIR
# Leaves WORK_DIR/fileserver/build/fileserver and WORK_DIR/rename_exchange.
set -euo pipefail
example=$1 header_dir=$2 library_dir=$3 work=$4

rm -rf -- "$work"
mkdir -p -- "$work"
cp -a -- "$example" "$work/fileserver"
rm -rf -- "$work/fileserver/kavowsc" "$work/fileserver/so" "$work/fileserver/tests"
find "$work/fileserver/build" -mindepth 1 -maxdepth 1 ! -name rebuild.sh -exec rm -rf -- {} +
cp -a -- "$header_dir" "$work/fileserver/kavowsc"
mkdir -p -- "$work/fileserver/so"
cp -- "$library_dir/libkavowsc.so" "$work/fileserver/so/"

bash "$work/fileserver/build/rebuild.sh" >"$work/build.log" 2>&1 || {
  cat "$work/build.log" >&2
  echo "FAIL: the fileserver example did not build" >&2
  exit 1
}
# shellcheck disable=SC2086  # the flags are words
"${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -Wpedantic ${CXXFLAGS:-} \
  -o "$work/rename_exchange" "$example/tests/rename_exchange.cc" ${LDFLAGS:-}
echo "built $work/fileserver/build/fileserver"
