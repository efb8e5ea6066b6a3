#!/usr/bin/env bash
# Compares the line formatter with snprintf on a billion values (or as many
# as asked), in parts with distinct seeds, niced, and sums the results.
#   bench/format_longrun.sh [build dir] [values] [parts] [parallel jobs]
set -euo pipefail

build=${1:-build/bench}
values=${2:-1000000000}
parts=${3:-10}
jobs=${4:-1}
exe=$build/bench/format_longrun
[ -x "$exe" ] || { echo "missing $exe: cmake --build $build --target format_longrun"; exit 2; }

logs=$(mktemp -d "${TMPDIR:-/tmp}/format_longrun.XXXXXX")
per_part=$(( (values + parts - 1) / parts ))
echo "$values values in $parts parts of $per_part, $jobs at a time; logs in $logs"

start=$(date +%s)
status=0
seq 1 "$parts" | xargs -P "$jobs" -I{} sh -c \
    "nice -n 10 '$exe' $per_part {} > '$logs/part{}.txt' 2> '$logs/part{}.progress'" || status=$?

checked=0
differences=0
for part in $(seq 1 "$parts"); do
    line=$(grep '^checked ' "$logs/part$part.txt" || echo "checked 0 values, 1 differences")
    checked=$(( checked + $(echo "$line" | awk '{print $2}') ))
    differences=$(( differences + $(echo "$line" | awk '{print $4}') ))
    grep -v '^checked ' "$logs/part$part.txt" | head -20 || true
done
echo "checked $checked values, $differences differences, $(( $(date +%s) - start )) s"
[ "$status" -eq 0 ] && [ "$differences" -eq 0 ]
