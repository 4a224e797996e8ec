#!/usr/bin/env bash
# Measures what fanrig costs around a build that prints a large log: a
# dependent whose rebuild.sh prints SIZE_MIB MiB of CMake-style progress lines
# (default 200). Compares fanrig's wall time with `bash rebuild.sh > /dev/null`
# run by itself, and reports fanrig's peak resident memory beside the size of
# the output. Needs /usr/bin/time (Debian package "time").
#   tools/fanrig/bench/rebuild_log_bench.sh <build dir> [SIZE_MIB] [exit status] [cat|awk]
# With "cat" (the default) the script prints a prepared file, the fastest a
# build can print; with "awk" it writes each line as it goes.
# The build directory is one configured with -DKAVO_BUILD_TESTS=ON and holding
# the fanrig_fixture binary; its fixture core root is rewritten.
set -euo pipefail

build=$(realpath "${1:?build directory}")
size_mib=${2:-200}
exit_status=${3:-0}
generator=${4:-cat}
fanrig="$build/bin/fanrig_fixture"
core_root="$build/tools/fanrig/e2e/core-root"
[[ -x "$fanrig" ]] || { echo "no $fanrig: build the target fanrig_fixture" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work" "$core_root"' EXIT

# The fixture core: one header, one library; one dependent.
mkdir -p "$core_root/build/kavowsc" "$core_root/build/so" "$work/app/build"
echo '#pragma once' > "$core_root/build/kavowsc/kavo.h"
echo 'library' > "$core_root/build/so/libkavo.so"
printf '[{"Program": "app", "Path": "%s"}]\n' "$work/app" > "$core_root/build/core_distribute.json"

# Lines as a Makefile build prints them, with percentages rising from 0 to 100.
cat > "$work/app/build/lines.awk" <<'AWK'
BEGIN {
  total = 0; i = 0
  while (total < bytes) {
    line = sprintf("[%3d%%] Building CXX object CMakeFiles/app.dir/src/module_%07d.cpp.o", int(100 * total / bytes), i++)
    print line; total += length(line) + 1
  }
}
AWK
bytes=$((size_mib * 1024 * 1024))
awk -v bytes="$bytes" -f "$work/app/build/lines.awk" > "$work/app/build/lines.txt"
if [[ "$generator" == awk ]]; then
  printf 'awk -v bytes=%d -f lines.awk\nexit %d\n' "$bytes" "$exit_status" > "$work/app/build/rebuild.sh"
else
  printf 'cat lines.txt\nexit %d\n' "$exit_status" > "$work/app/build/rebuild.sh"
fi
output_bytes=$(stat -c %s "$work/app/build/lines.txt")

# Best of three: "seconds peak_kib".
best() {
  local best_s="" best_kib=""
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time.txt" -f '%e %M' "$@" > /dev/null 2> /dev/null || true
    local result s kib
    result=$(tail -n 1 "$work/time.txt")
    s=${result% *}
    kib=${result#* }
    if [[ -z "$best_s" ]] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
      best_s=$s
    fi
    if [[ -z "$best_kib" || "$kib" -gt "$best_kib" ]]; then best_kib=$kib; fi
  done
  echo "$best_s $best_kib"
}

read -r alone_s _ < <(cd "$work/app/build" && best bash rebuild.sh)
read -r fanrig_s fanrig_kib < <(cd "$work" && best "$fanrig")
awk -v out="$output_bytes" -v a="$alone_s" -v f="$fanrig_s" -v kib="$fanrig_kib" 'BEGIN {
  mib = out / 1048576
  printf "output:                      %.1f MiB\n", mib
  printf "bash rebuild.sh > /dev/null: %.2f s\n", a
  printf "fanrig:                      %.2f s (%.2fx)\n", f, (a > 0 ? f / a : 0)
  printf "fanrig peak RSS:             %.1f MiB (limit 1.25 x output + 16 MiB = %.1f MiB)\n", kib / 1024, 1.25 * mib + 16
}'
