#!/usr/bin/env bash
# Builds everything (release) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages g++ cmake ninja-build libgtest-dev libbenchmark-dev \
    dpkg-dev file man-db pkgconf gnuplot-nox \
    clang libclang-rt-14-dev valgrind

cmake --workflow --preset release
