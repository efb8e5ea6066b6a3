#!/usr/bin/env bash
# readme_transcript.sh BUILD_DIR PRESET_DIR SOURCE_DIR WORK_DIR HEADING PROGRAM...
# A README section's first fenced block, a terminal transcript, run as
# written from the top of a fresh tree that holds the shipped examples and
# samples and the built programs where the `converter` preset puts them
# (PRESET_DIR, relative to the source tree; the same places relative to its
# build folder as in BUILD_DIR). Lines "$ command" are run in order with
# bash; the lines after each are what it prints, standard output and error
# together as a terminal shows them, compared whole.
set -euo pipefail
build=$1 preset_dir=$2 source=$3 work=$4 heading=$5
shift 5
. "$(dirname "$0")/support/readme_blocks.sh"
[ -n "$preset_dir" ] || fail "CMakePresets.json has no configure preset named converter with a binaryDir"

tree=$work/tree
rm -rf "$work"
mkdir -p "$tree/tests"
cp -r "$source/examples" "$tree/"
cp -r "$source/tests/data" "$tree/tests/"
put_programs "$tree" "$preset_dir" "$build" "$@"

readme_block "$source/README.md" "$heading" 1 >"$work/transcript.txt"
grep -q '^\$ ' "$work/transcript.txt" || fail "the section \"$heading\" has no transcript"

# Split into commands and the output expected of each.
n=0
while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
        n=$((n + 1))
        printf '%s\n' "${line#\$ }" >"$work/command$n"
        : >"$work/expected$n"
    elif [ "$n" -gt 0 ]; then
        printf '%s\n' "$line" >>"$work/expected$n"
    fi
done <"$work/transcript.txt"

for k in $(seq 1 "$n"); do
    (cd "$tree" && bash -c "$(cat "$work/command$k")") >"$work/got$k" 2>&1 || true
    diff -u "$work/expected$k" "$work/got$k" ||
        fail "\"$(cat "$work/command$k")\" printed other lines than the README shows"
done
echo "$n commands as the README shows them"
