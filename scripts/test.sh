#!/usr/bin/env bash
# Installs what is missing, builds everything with tests into build/, runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DKAVO_BUILD_TESTS=ON -DKAVO_WERROR="${KAVO_WERROR:-OFF}"
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
