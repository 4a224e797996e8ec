#!/usr/bin/env bash
# Rebuilds this program against the core that fanrig has just put in ../kavowsc
# and ../so. fanrig runs this script with bash in this directory and follows the
# "[ NN%]", "Building CXX object" and "Linking CXX" lines of CMake's makefiles
# for its progress display; a non-zero exit status is a failed rebuild.
# The build directory is kept between runs, so a rebuild is incremental.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
cmake -S .. -B . -G "Unix Makefiles"
make -j "$(nproc)"
