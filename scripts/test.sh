#!/usr/bin/env bash
# Builds everything and runs every test (GUI tests run offscreen).
# BKL52X_QT_MAJOR=6 builds with Qt 6 (use another BKL52X_BUILD_DIR than the
# Qt 5 build's); unset, a new build folder uses Qt 5.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${BKL52X_BUILD_DIR:-$root/build}"
setup_args=()
cmake_args=()
if [ -n "${BKL52X_QT_MAJOR:-}" ]; then
  cmake_args+=("-DBKL52X_QT_MAJOR=$BKL52X_QT_MAJOR")
  [ "$BKL52X_QT_MAJOR" != 6 ] || setup_args+=(--qt6)
fi
bash "$root/scripts/setup.sh" "${setup_args[@]}"
cmake -S "$root" -B "$build" -G Ninja "${cmake_args[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j2
