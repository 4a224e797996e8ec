#!/usr/bin/env bash
# Usage: use_installed_package.sh <cmake> <build dir> <c++ compiler> <CXXFLAGS> <LDFLAGS>
#          <cmake generator> <consumer project dir> <program.cc> <version>
# Installs the core from <build dir> into a fresh prefix, moves the installed
# tree elsewhere (nothing may point back at where it was installed), then
# builds <program.cc> against it twice, through the CMake package and through
# pkg-config, with the compiler and flags of the outer build, and runs both.
set -euo pipefail
cmake=$1 build=$2 compiler=$3 cxxflags=$4 ldflags=$5 generator=$6 consumer=$7 program=$8 version=$9

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cmake" --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
for file in include/kavowsc/web/PathTraversal.h lib/libkavowsc.so lib/pkgconfig/kavowsc.pc \
  lib/cmake/kavowsc/kavowscConfig.cmake lib/cmake/kavowsc/kavowscConfigVersion.cmake \
  bin/fanrig share/bash-completion/completions/fanrig share/man/man1/fanrig.1; do
  if [[ ! -f "$prefix/$file" ]]; then
    echo "the install did not make $file" >&2
    exit 1
  fi
done

echo "== fanrig, its completion and its manual page"
"$prefix/bin/fanrig" --version | grep -q "^fanrig $version$" ||
  { echo "the installed fanrig does not report version $version" >&2; exit 1; }
# The completion in a plain bash, without any helper package.
completed=$(bash --norc --noprofile -c 'source "$1" && COMP_WORDS=("$2" --dry) && COMP_CWORD=1 &&
  _fanrig && printf "%s\n" "${COMPREPLY[@]}"' completion \
  "$prefix/share/bash-completion/completions/fanrig" "$prefix/bin/fanrig")
if [[ "$completed" != "--dry-run" ]]; then
  echo "the installed completion offered '$completed' for --dry, not --dry-run" >&2
  exit 1
fi
warnings=$(groff -man -ww -z "$prefix/share/man/man1/fanrig.1" 2>&1)
if [[ -n "$warnings" ]]; then
  echo "groff finds fault with the installed manual page: $warnings" >&2
  exit 1
fi

echo "== find_package(kavowsc CONFIG)"
"$cmake" -S "$consumer" -B "$work/cmake-build" -G "$generator" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DPROGRAM="$program" -DEXPECTED_VERSION="$version" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
"$cmake" --build "$work/cmake-build"
"$work/cmake-build/app"

echo "== pkg-config kavowsc"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
pc_version=$(pkg-config --modversion kavowsc)
if [[ "$pc_version" != "$version" ]]; then
  echo "kavowsc.pc reports version '$pc_version', expected '$version'" >&2
  exit 1
fi
read -r -a cxxflag_words <<<"$cxxflags"
read -r -a ldflag_words <<<"$ldflags"
read -r -a pkg_words <<<"$(pkg-config --cflags --libs kavowsc)"
"$compiler" -std=c++20 -Wall -Wextra -Wpedantic -Werror "${cxxflag_words[@]}" "$program" \
  -o "$work/pkg-config-app" "${pkg_words[@]}" "${ldflag_words[@]}" -Wl,-rpath,"$prefix/lib"
"$work/pkg-config-app"
