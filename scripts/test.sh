#!/usr/bin/env bash
# Builds everything and runs every test (GUI tests run offscreen).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BKL52X_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2
