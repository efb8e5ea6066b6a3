#!/usr/bin/env bash
# Builds the library, the programs and the tests (release preset) and runs
# the unit and command-line tests (labels unit and cli): what a contributor
# runs after each change. The benchmarks' build and the valgrind, packaging,
# sanitizer, clang and fuzz runs are in .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages g++ cmake ninja-build libgtest-dev nlohmann-json3-dev jq parallel

cmake --workflow --preset release
