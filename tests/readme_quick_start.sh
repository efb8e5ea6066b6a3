#!/usr/bin/env bash
# readme_quick_start.sh SELVARONT VELMORA_LAS BUILD_DIR PRESET_DIR SOURCE_DIR WORK_DIR
# The README's quick start, run as written from the top of a fresh tree that
# holds the shipped samples and nothing built but the two programs, where
# the `converter` preset (binary folder PRESET_DIR, relative to the source
# tree) puts them: the same places, relative to its build folder, as in
# BUILD_DIR. Whole stdout, exit status and the files the lines write are
# compared with what the README says.
set -euo pipefail
selvaront=$1 velmora_las=$2 build=$3 preset_dir=$4 source=$5 work=$6
. "$(dirname "$0")/support/readme_blocks.sh"
readme=$source/README.md
[ -n "$preset_dir" ] || fail "CMakePresets.json has no configure preset named converter with a binaryDir"

tree=$work/tree
rm -rf "$work"
mkdir -p "$tree/tests/data"
cp -r "$source/examples" "$tree/"
cp -r "$source/tests/data/las" "$tree/tests/data/"
put_programs "$tree" "$preset_dir" "$build" "$selvaront" "$velmora_las"

readme_block "$readme" "Quick start" 1 >"$work/lines.sh"
readme_block "$readme" "Quick start" 2 >"$work/velmora-las.txt"
[ "$(wc -l <"$work/lines.sh")" -eq 3 ] || fail "the quick start has not three lines: $(cat "$work/lines.sh")"
for line in 1 2 3; do
    (cd "$tree" && bash -e -c "$(sed -n "${line}p" "$work/lines.sh")") >"$work/out$line.txt" 2>"$work/err$line.txt" ||
        fail "line $line of the quick start exited with status $?: $(cat "$work/err$line.txt")"
    [ ! -s "$work/err$line.txt" ] || fail "line $line wrote to stderr: $(cat "$work/err$line.txt")"
done

# Line 1: the banner and the header summary of flight 17, its 300 positions
# in the single-file format (time with eight decimals).
diff -u - "$work/out1.txt" <<'EOT' || fail "the quick start's conversion printed something else"

File extension of examples/flight_0017.trj is not .asc

File extension of examples/flight_0017.trj is not .txt

VELMORA LiDAR Utilities

Developed and maintained by the VELMORA LiDAR team
VELMORA Survey Software
1 Survey Road, Example City

** No warranty regarding script behavior is given or implied **
** Acknowledging the author's efforts ensures script updates and availability **

File examples/flight_0017.trj
--------------------------
Header Size            944
# PTS                  300
Record Size             64
Start Time          387412.25000
End Time            387442.15000
OrigNbr                 17
Flight ID               17


EOT
converted=$tree/$preset_dir/flight_0017.asc
[ -f "$converted" ] || fail "line 1 wrote no $preset_dir/flight_0017.asc"
# The list conversion's type-2 lines of flight 17, the time widened from
# five to eight decimals.
awk '$5 == 17 { $4 = $4 "000"; print }' "$source/examples/flights_type2.asc" >"$work/expected.asc"
[ "$(wc -l <"$work/expected.asc")" -eq 300 ] || fail "examples/flights_type2.asc has not 300 lines of flight 17"
cmp "$work/expected.asc" "$converted" || fail "line 1 wrote other positions than flight 17's"
head -n 1 "$converted" | grep -qxF '512340.000 4181250.000 1385.000 387412.25000000 17' ||
    fail "the first line is not the one the README shows: $(head -n 1 "$converted")"

# Line 2 copies the sample byte for byte; line 3 prints what the README shows.
[ ! -s "$work/out2.txt" ] || fail "line 2 printed: $(cat "$work/out2.txt")"
[ -s "$work/velmora-las.txt" ] || fail "no output of velmora-las under the quick start"
diff -u "$work/velmora-las.txt" "$work/out3.txt" || fail "velmora-las printed other lines than the README shows"

# Run again, the third line finds nothing to change.
(cd "$tree" && bash -e -c "$(sed -n 3p "$work/lines.sh")") >"$work/again.txt" ||
    fail "line 3 run again exited with status $?"
diff -u - "$work/again.txt" <<EOT || fail "line 3 run again printed something else"
$preset_dir/north.las: unchanged
0 updated, 1 unchanged, 0 refused
EOT
echo "the quick start runs as written: $(tr '\n' ';' <"$work/lines.sh")"
