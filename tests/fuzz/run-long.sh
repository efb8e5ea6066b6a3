#!/usr/bin/env bash
# A long fuzzing run of one target, niced, over a scratch corpus outside the
# repository (seeded from tests/fuzz/corpus/<target>; nothing is merged back).
#
#   tests/fuzz/run-long.sh <target> <executions | seconds followed by s> [jobs]
#   tests/fuzz/run-long.sh update_header 10000000      ten million executions
#   tests/fuzz/run-long.sh trajectory 3600s 2          an hour, two processes
#
# With several jobs the executions are split between them (each its own
# seed, one shared corpus). Targets: see targets.txt. The target is built
# with the fuzz preset's settings (installing clang and its libFuzzer
# runtime first when they are missing), without the tests and benchmarks.
# Environment:
#   FUZZ_BUILD  build folder (default build/fuzz-long; its log: <folder>.log)
#   FUZZ_WORK   scratch folder (default ${TMPDIR:-/tmp}/selvaront-fuzz/<target>)
#   CXX_FUZZ    clang++ to build with (default: the fuzz preset's clang++)
# Findings are written to $FUZZ_WORK/artifacts/; reproduce one with
#   <build>/tests/fuzz/fuzz_<target> <finding>
# and minimise it with -minimize_crash=1 -runs=100000 <finding>. To keep new
# seeds, merge by hand: fuzz_<target> -merge=1 tests/fuzz/corpus/<target> $FUZZ_WORK/corpus
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

if [ $# -lt 2 ]; then
    sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
fi
target="$1"
amount="$2"
jobs="${3:-1}"

max_len="$(awk -v t="$target" '$1 == t { print $2 }' "$here/targets.txt")"
if [ -z "$max_len" ]; then
    echo "unknown target $target; known: $(awk '/^[a-z]/ { printf "%s ", $1 }' "$here/targets.txt")" >&2
    exit 2
fi
case "$amount" in
    *s) limit=(-max_total_time="${amount%s}") ;;
    *) limit=(-runs="$((amount / jobs))") ;;
esac

build="${FUZZ_BUILD:-$root/build/fuzz-long}"
work="${FUZZ_WORK:-${TMPDIR:-/tmp}/selvaront-fuzz/$target}"
case "$(realpath -m "$work")/" in
    "$root"/*) echo "FUZZ_WORK must lie outside the repository" >&2; exit 2 ;;
esac

# shellcheck source=../../scripts/ensure-packages.sh
. "$root/scripts/ensure-packages.sh"
ensure_packages cmake ninja-build nlohmann-json3-dev
ensure_clang_fuzzing

compiler=()
[ -n "${CXX_FUZZ:-}" ] && compiler=(-DCMAKE_CXX_COMPILER="$CXX_FUZZ")
mkdir -p "$(dirname "$build")"
{ (cd "$root" && cmake --preset fuzz -B "$build" "${compiler[@]}" \
        -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF) &&
    cmake --build "$build" --target "fuzz_$target"; } >"$build.log" 2>&1 ||
    { cat "$build.log"; exit 1; }
fuzzer="$build/tests/fuzz/fuzz_$target"

mkdir -p "$work/corpus" "$work/artifacts"
echo "fuzz_$target: ${limit[*]} x $jobs job(s), max_len $max_len, work $work"
pids=()
for ((k = 1; k <= jobs; k++)); do
    nice -n 10 "$fuzzer" -seed="$k" "${limit[@]}" -max_len="$max_len" -timeout=10 \
        -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
        "$work/corpus" "$here/corpus/$target" >"$work/job$k.log" 2>&1 &
    pids+=($!)
done
failed=0
for ((k = 1; k <= jobs; k++)); do
    if ! wait "${pids[k - 1]}"; then
        failed=1
        echo "job $k FAILED: see $work/job$k.log and $work/artifacts/"
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE|^Done ' "$work/job$k.log" | sed "s/^/job $k: /" || true
done
exit "$failed"
