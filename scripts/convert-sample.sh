#!/usr/bin/env bash
# Builds the converter preset (the library and both programs: velmora-las
# needs the JSON library) and converts the sample flights of examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure-packages.sh
ensure_packages g++ cmake ninja-build nlohmann-json3-dev

cmake --preset converter >/dev/null
cmake --build --preset converter
out="$PWD/build/converter/flights.asc"
(cd examples && ../build/converter/converter/Selvaront flights.txt "$out" 2)
echo "First lines of $out:"
head -n 3 "$out"
