#!/usr/bin/env bash
# Installs what is missing, builds build/ and runs fanrig on build/core_distribute.json.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
build/bin/fanrig
