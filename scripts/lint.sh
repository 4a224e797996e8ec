#!/usr/bin/env bash
# Static checks over the whole tree; any finding fails the run.
#   1. clang-format: every tracked C++ file is formatted as .clang-format says.
#   2. clang-tidy, with the checks of .clang-tidy, over every translation unit:
#      those of the build (from a compile database configured in build-lint/,
#      nothing is built but the staged header tree), those of the fuzz targets
#      (configured for clang) and of the bench helper project, and the programs
#      that build outside CMake's view (the example dependents, the dependent
#      check) with the flags their own builds use. A tracked
#      source that none of these covers fails the run, so a new one cannot slip
#      past unchecked.
# Files run in parallel on every core. Usage: scripts/lint.sh [files...] to
# limit clang-tidy to the given sources (formatting still covers the tree).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh --lint
for tool in clang-format-14 clang-tidy-14 clang++-14 python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "lint.sh: $tool is not installed" >&2
    exit 1
  fi
done
jobs=$(nproc)

echo "== clang-format"
mapfile -t sources < <(git ls-files -- '*.cc' '*.cpp' '*.h' '*.hpp')
if ! clang-format-14 --dry-run --Werror "${sources[@]}"; then
  echo "lint.sh: files differ from .clang-format; fix with clang-format-14 -i <file>" >&2
  exit 1
fi
echo "   ${#sources[@]} files formatted"

echo "== compile database"
build="build-lint"
cmake -S . -B "$build" -G Ninja -DKAVO_BUILD_TESTS=ON -DKAVO_BUILD_BENCHMARKS=ON \
  -DKAVO_BUILD_FUZZERS=OFF -DKAVO_SANITIZE= >/dev/null
# The dependent-style programs include the staged tree (kavowsc/...).
cmake --build "$build" --target kavowsc_headers >/dev/null
cmake -S . -B "$build/fuzz" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DKAVO_BUILD_FUZZERS=ON \
  -DKAVO_BUILD_TESTS=OFF >/dev/null
cmake -S bench -B "$build/bench" -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

# Sources outside every CMake build above, as "<path glob> <flags>": the flags
# follow the build that compiles them (examples/*/CMakeLists.txt against a
# distributed core, core/dependent_test/build_dependent.sh against the staged
# tree).
jsoncpp_flags=$(pkg-config --cflags jsoncpp)
outside=(
  "examples/urlcheck/*.cc -std=c++20 -Wall -Wextra -Wpedantic -I$root/examples/urlcheck -I$root/$build $jsoncpp_flags"
  "examples/tokentool/*.cc -std=c++20 -Wall -Wextra -Wpedantic -I$root/examples/tokentool -I$root/$build"
  "examples/fileserver/tests/*.cc -std=c++20 -Wall -Wextra -Wpedantic"
  "examples/fileserver/*.cc -std=c++20 -Wall -Wextra -Wpedantic -I$root/examples/fileserver -I$root/$build $jsoncpp_flags -DBOOST_BEAST_USE_STD_STRING_VIEW -DBOOST_ASIO_NO_DEPRECATED"
  "core/dependent_test/*.cc -std=c++20 -Wall -Wextra -Wpedantic -I$root/$build $jsoncpp_flags"
  "tools/fanrig/testdata/*.cpp -std=c++20 -Wall -Wextra -Wpedantic"
)

# One database of every translation unit, each once (fanrig's main.cc is in
# three programs alike): build-lint/tidy/compile_commands.json.
mkdir -p "$build/tidy"
git ls-files -- '*.cc' '*.cpp' >"$build/tidy/tracked"
printf '%s\n' "${outside[@]}" >"$build/tidy/outside"
python3 - "$root" "$build" <<'PY'
import fnmatch, json, os, shlex, sys

root, build = sys.argv[1], sys.argv[2]
tidy = os.path.join(root, build, "tidy")
tracked = [l for l in open(os.path.join(tidy, "tracked")).read().splitlines() if l]
entries = {}
for db in ("compile_commands.json", "fuzz/compile_commands.json", "bench/compile_commands.json"):
    for e in json.load(open(os.path.join(root, build, db))):
        path = os.path.normpath(os.path.join(e["directory"], e["file"]))
        entries.setdefault(path, e)
for line in open(os.path.join(tidy, "outside")).read().splitlines():
    pattern, _, flags = line.partition(" ")
    for rel in tracked:
        path = os.path.join(root, rel)
        if fnmatch.fnmatch(rel, pattern) and path not in entries:
            entries[path] = {"directory": os.path.dirname(path), "file": path,
                             "arguments": ["c++"] + shlex.split(flags) + ["-c", path]}
missing = [rel for rel in tracked if os.path.join(root, rel) not in entries]
if missing:
    sys.exit("lint.sh: no build compiles these sources; add them to a build or to the "
             "outside list of scripts/lint.sh:\n  " + "\n  ".join(missing))
ours = [entries[os.path.join(root, rel)] for rel in sorted(tracked)]
json.dump(ours, open(os.path.join(tidy, "compile_commands.json"), "w"), indent=1)
with open(os.path.join(tidy, "files"), "w") as f:
    for rel in sorted(tracked):
        f.write(os.path.join(root, rel) + "\n")
PY

if (($# > 0)); then
  realpath -- "$@" >"$build/tidy/files"
fi
count=$(wc -l <"$build/tidy/files")
echo "== clang-tidy: $count translation units, $jobs at a time"
logs="$build/tidy/logs"
rm -rf "$logs"
mkdir -p "$logs"
export build logs
# Each file's report goes to a log of its own, so parallel reports never mix.
# shellcheck disable=SC2016
if ! xargs -a "$build/tidy/files" -d '\n' -P "$jobs" -n 1 bash -c '
  log="$logs/$(echo "$1" | tr / _).log"
  if clang-tidy-14 -p "$build/tidy" --quiet "$1" >"$log" 2>&1; then
    rm -f "$log"
  else
    echo "   findings in $1"
    exit 1
  fi' lint-file; then
  cat "$logs"/*.log
  findings=$(cat "$logs"/*.log | grep -cE '^[^ ].*: (warning|error): ' || true)
  echo "lint.sh: clang-tidy: $findings finding(s); logs in $logs/" >&2
  exit 1
fi
echo "lint.sh: no findings"
