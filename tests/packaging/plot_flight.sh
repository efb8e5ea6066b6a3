#!/usr/bin/env bash
# plot_flight.sh WORK_DIR PLOT_SCRIPT SAMPLE_OUTPUT: the plotting script
# draws a PNG picture from a type-2 output and from the same positions
# without the flight id (type 1), and names the picture after the output
# when no name is given. It never joins two flights: the data it hands
# gnuplot (kept with PLOT_FLIGHT_KEEP) holds one block per flight, and the
# script one start dot with a key entry per flight.
set -euo pipefail
work=$1 plot=$2 sample=$3
. "$(dirname "$0")/common.sh"
skip_without gnuplot gnuplot-nox
rm -rf "$work"
mkdir -p "$work"
cut -d ' ' -f 1-4 "$sample" >"$work/type1.asc"
for input in "$sample" "$work/type1.asc"; do
    picture=$work/$(basename "$input" .asc).png
    bash "$plot" "$input" "$picture" >"$work/plot.log" 2>&1 ||
        fail "$plot $input failed: $(cat "$work/plot.log")"
    # PNG signature, then the IHDR chunk with width and height.
    [ "$(head -c 8 "$picture" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "$picture is not a PNG file"
    read -r width height < <(od -An -tu1 -j16 -N8 "$picture" |
        awk '{print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8}')
    [ "$width" -eq 1000 ] && [ "$height" -ge 300 ] || fail "$picture is ${width}x$height"
    [ "$(stat -c %s "$picture")" -gt 10000 ] || fail "$picture is almost empty"
done
# Without a picture name, the picture goes beside the output, named after it
# (the README's command on build/converter/flights.asc).
mkdir -p "$work/default"
cp "$sample" "$work/default/flights.asc"
bash "$plot" "$work/default/flights.asc" >"$work/plot.log" 2>&1 ||
    fail "$plot without a picture name failed: $(cat "$work/plot.log")"
[ "$(head -c 8 "$work/default/flights.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
    fail "no PNG picture at $work/default/flights.png"
# Cases: name, the sample's lines made into the output, the lines of each
# flight, the key entries. The sample's two flights are 300 positions each,
# 0.1 s apart, the second starting 578 s after the first ends.
first() { awk '$5 == 17' "$sample"; }
second() { awk '$5 == 18' "$sample"; }
type1() { cut -d ' ' -f 1-4; }
case_lines() {
    case $1 in
    type2_sample) cat "$sample" ;;
    type1_sample) type1 <"$sample" ;;
    type1_time_goes_back) { second; first; } | type1 ;;
    type1_one_flight) first | type1 ;;
    type1_gap_of_five_steps) first | sed '101,104d' | type1 ;;
    type2_id_changes_in_step) first | awk 'NR > 200 { $5 = 99 } { print }' ;;
    type2_same_id_time_goes_back) { first; first; } ;;
    esac
}
while read -r name sizes names; do
    mkdir -p "$work/$name"
    case_lines "$name" >"$work/$name/$name.asc"
    PLOT_FLIGHT_KEEP=$work/$name/kept bash "$plot" "$work/$name/$name.asc" >"$work/plot.log" 2>&1 ||
        fail "$name: $plot failed: $(cat "$work/plot.log")"
    kept=$work/$name/kept
    [ -s "$kept/flights.dat" ] || fail "$name: no data kept in $kept (PLOT_FLIGHT_KEEP)"
    got=$(awk 'BEGIN { RS = "" } { printf "%s%d", (NR > 1 ? "," : ""), split($0, lines, "\n") }' "$kept/flights.dat")
    [ "$got" = "$sizes" ] || fail "$name: flights of $got positions handed to gnuplot, expected $sizes"
    [ "$(paste -sd , "$kept/flights.txt")" = "${names//_/ }" ] ||
        fail "$name: flights named $(paste -sd , "$kept/flights.txt"), expected ${names//_/ }"
    # Each flight's block starts with its first position, where its dot goes.
    awk 'BEGIN { RS = "" } { split($0, lines, "\n"); print lines[1] }' "$kept/flights.dat" >"$kept/starts"
    awk 'NR == 1 || (NF >= 5 && $5 != id) || $4 < t || $4 - t > 1 { print $1, $2, $4 } { id = $5; t = $4 }' \
        "$work/$name/$name.asc" | diff -u - "$kept/starts" || fail "$name: the flights do not start where they should"
    titles=$(grep -o "with points [^,]* title '[^']*'" "$kept/flights.gp" | sed "s/.*title '\(.*\)'/\1/" | paste -sd ,)
    [ "$titles" = "${names//_/ }" ] || fail "$name: start dots with key entries '$titles', expected ${names//_/ }"
done <<'EOT'
type2_sample 300,300 flight_17,flight_18
type1_sample 300,300 flight_1,flight_2
type1_time_goes_back 300,300 flight_1,flight_2
type1_one_flight 300 flight_1
type1_gap_of_five_steps 296 flight_1
type2_id_changes_in_step 200,100 flight_17,flight_99
type2_same_id_time_goes_back 300,300 flight_17,flight_17
EOT
echo "pictures drawn: $(cd "$work" && ls ./*.png ./default/*.png)"
