#!/usr/bin/env bash
# Installs what is missing (the development packages included), builds
# everything with tests and the benchmark programs into build/, runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --dev
cmake -S . -B build -G Ninja -DKAVO_BUILD_TESTS=ON -DKAVO_BUILD_BENCHMARKS=ON \
  -DKAVO_WERROR="${KAVO_WERROR:-OFF}"
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
