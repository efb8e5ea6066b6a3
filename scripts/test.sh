#!/usr/bin/env bash
# Builds everything (release preset) and runs the unit and command-line tests
# (labels unit and cli): what a contributor runs after each change. The
# valgrind, fuzz, packaging and sanitizer runs are in .ci/run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages g++ cmake ninja-build libgtest-dev nlohmann-json3-dev jq parallel

cmake --workflow --preset release
