#!/usr/bin/env bash
# Times fanrig's header mirror and library sync against cp, sync and openssl
# on generated trees (median of 5 each). Not a test: the figures depend on the
# machine. Needs a configured build (cmake --build BUILD --target fanrig_lib).
#
#   files_bench.sh BUILD_DIR [WORK_DIR]
set -euo pipefail

build=$(realpath "$1")
work=${2:-$(mktemp -d)}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
fanrig_dir=$(dirname "$here")
mkdir -p "$work"
work=$(realpath "$work")

bench=$work/files_bench
g++ -std=c++20 -O2 -I"$fanrig_dir" -DKAVO_CORE_ROOT="\"$work/core\"" -o "$bench" \
  "$here/files_bench.cc" "$fanrig_dir/built_in_paths.cc" "$build/tools/fanrig/libfanrig_lib.a" \
  -lfmt -lcrypto -ljsoncpp -pthread

# Median of the numbers on standard input, or of their column $1.
median() { awk -v c="${1:-1}" '{ print $c }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Milliseconds that the command "$@" takes, as measured by bash.
time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# "<wall ms> <processor ms>" of the command "$@".
time_both() {
  /usr/bin/time -f '%e %U %S' -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }' "$work/time.txt"
}

# --- headers: 5,000 files, about 54 MB, in 250 folders
src=$work/headers
if [[ ! -d $src ]]; then
  python3 - "$src" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
# 10 groups of 24 modules: 250 folders; 5,000 headers of 6 to 15.6 KB.
for f in range(5000):
    d = f % 240
    folder = os.path.join(root, f"group{d // 24}", f"module{d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"header{f}.h"), "wb") as out:
        out.write(os.urandom(random.randint(6000, 15600)))
PY
fi
echo "header tree: $(find "$src" -type f | wc -l) files," \
  "$(find "$src" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.1f", s / 1e6 }') MB," \
  "$(find "$src" -mindepth 1 -type d | wc -l) folders"

dst=$work/dst
cp_ms=$(for _ in 1 2 3 4 5; do time_ms bash -c "rm -rf '$dst' && cp -r '$src' '$dst'"; done | median)
echo "rm -rf dst && cp -r src dst:          $cp_ms ms"

mirror() { # keep|fresh -> "total snapshot clear" medians
  local mode=$1 i
  rm -rf "$dst" && cp -r "$src" "$dst"
  for i in 1 2 3 4 5; do "$bench" mirror "$src" "$dst" "$mode" 2>&1 >/dev/null; done
}
fresh_lines=$(mirror fresh)
keep_lines=$(mirror keep)
echo "fanrig clear + mirror, no snapshot:  $(median 1 <<<"$fresh_lines") ms" \
  "(processor $(median 4 <<<"$fresh_lines") ms)"
echo "fanrig snapshot + clear + mirror:    $(median 1 <<<"$keep_lines") ms" \
  "(processor $(median 4 <<<"$keep_lines") ms)," \
  "snapshot $(median 2 <<<"$keep_lines") ms (processor $(median 5 <<<"$keep_lines") ms)"
echo "  of which clear:                    $(median 3 <<<"$keep_lines") ms" \
  "(processor $(median 6 <<<"$keep_lines") ms)"

# --- libraries: 8 x 32 MiB
libs=$work/so
if [[ ! -d $libs ]]; then
  mkdir -p "$libs"
  for i in 1 2 3 4 5 6 7 8; do head -c $((32 << 20)) /dev/urandom >"$libs/libk$i.so"; done
fi
rm -rf "$work"/dep*
for d in 1 2 3; do mkdir -p "$work/dep$d" && cp "$libs"/*.so "$work/dep$d/"; done

openssl16=$(for _ in 1 2 3 4 5; do time_both openssl dgst -sha256 "$libs"/*.so "$work/dep1"/*.so; done)
openssl48=$(for _ in 1 2 3 4 5; do
  time_both openssl dgst -sha256 "$libs"/*.so "$work/dep1"/*.so "$work/dep2"/*.so "$work/dep3"/*.so
done)
one=$(for _ in 1 2 3 4 5; do "$bench" sync "$libs" "$work/dep1" 2>&1 >/dev/null; done)
three=$(for _ in 1 2 3 4 5; do
  "$bench" sync "$libs" "$work/dep1" "$work/dep2" "$work/dep3" 2>&1 >/dev/null
done)
echo "openssl dgst -sha256, 16 files:      $(median 1 <<<"$openssl16") ms (processor $(median 2 <<<"$openssl16") ms)"
echo "unchanged, one dependent:            $(median 1 <<<"$one") ms (processor $(median 2 <<<"$one") ms)"
echo "openssl dgst -sha256, 48 files:      $(median 1 <<<"$openssl48") ms (processor $(median 2 <<<"$openssl48") ms)"
echo "unchanged, three dependents:         $(median 1 <<<"$three") ms" \
  "(processor $(median 2 <<<"$three") ms)"

# A changed library (another size, so it is not hashed), against cp + sync,
# both timed from outside, each started by one shell.
lib=$libs/libk1.so
mkdir -p "$work/one" "$work/copy" && rm -f "$work/one"/* && cp "$lib" "$work/one/"
changed=$(for _ in 1 2 3 4 5; do
  echo x >"$work/copy/libk1.so"
  time_ms sh -c "'$bench' sync '$work/one' '$work/copy' 2>/dev/null"
done | median)
cp_sync=$(for _ in 1 2 3 4 5; do
  rm -f "$work/copy"/*
  time_ms sh -c "cp '$lib' '$work/copy/libk1.so' && sync '$work/copy/libk1.so'"
done | median)
echo "cp + sync of one 32 MiB library:     $cp_sync ms"
echo "changed 32 MiB library copied:       $changed ms"
