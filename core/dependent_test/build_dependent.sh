#!/usr/bin/env bash
# Usage: build_dependent.sh <c++ compiler> <staged kavowsc dir> <libkavowsc.so> <program.cc>
#                           [sanitizer flags]
# Lays out a dependent's project directory the way it receives the core (kavowsc/
# and so/), compiles the program against that alone with strict warnings, checks
# that it records the library by the name it was given, and runs it. The
# sanitizer flags, one word each, are those the library was built with: a
# program without them cannot load an instrumented library.
set -euo pipefail
compiler=$1 headers=$2 library=$3 program=$4
read -r -a sanitizer_flags <<<"${5:-}"

project=$(mktemp -d)
trap 'rm -rf "$project"' EXIT
cp -R "$headers" "$project/kavowsc"
mkdir "$project/so"
cp "$library" "$project/so/"

# jsoncpp is the one third-party library the public headers expose
# (JsonUnicodeWriter takes a Json::Value); a dependent uses it directly.
read -r -a jsoncpp_flags <<<"$(pkg-config --cflags --libs jsoncpp)"
"$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Werror "${sanitizer_flags[@]}" -I "$project" "$program" \
  -o "$project/dependent" -L "$project/so" -lkavowsc "${jsoncpp_flags[@]}" \
  -Wl,-rpath,"$project/so"

soname=$(readelf -d "$project/so/libkavowsc.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [[ "$soname" != libkavowsc.so ]]; then
  echo "libkavowsc.so has the SONAME '$soname', not 'libkavowsc.so'" >&2
  exit 1
fi
if ! readelf -d "$project/dependent" | grep -q '(NEEDED).*\[libkavowsc\.so\]'; then
  echo "the dependent does not record libkavowsc.so as needed" >&2
  exit 1
fi

"$project/dependent"
