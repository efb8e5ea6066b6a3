#!/usr/bin/env bash
# readme_console.sh SELVARONT EXAMPLES_DIR README WORK_DIR: the console
# excerpt that the README shows under "Console output" is the start of what
# the sample conversion (the README's first command) prints, line for line.
set -euo pipefail
exe=$1 examples=$2 readme=$3 work=$4
. "$(dirname "$0")/support/readme_blocks.sh"

rm -rf "$work"
mkdir -p "$work"
readme_block "$readme" "Console output" >"$work/excerpt.txt"
[ -s "$work/excerpt.txt" ] || fail "no console excerpt under \"## Console output\" in $readme"

cp "$examples/flights.txt" "$examples/flight_0017.trj" "$examples/flight_0018.trj" "$work/"
(cd "$work" && "$exe" flights.txt flights.asc 2 >console.txt) || fail "$exe exited with status $? on the sample"
# Its first line is blank (the messages open with a line break).
sed '/./,$!d' "$work/console.txt" | head -n "$(wc -l <"$work/excerpt.txt")" >"$work/start.txt"
diff -u "$work/excerpt.txt" "$work/start.txt" ||
    fail "the README's console excerpt is not what the sample conversion prints"
echo "the README's console excerpt matches the sample conversion ($(wc -l <"$work/excerpt.txt") lines)"
