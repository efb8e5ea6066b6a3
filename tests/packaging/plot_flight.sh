#!/usr/bin/env bash
# plot_flight.sh WORK_DIR PLOT_SCRIPT SAMPLE_OUTPUT: the plotting script
# draws a PNG picture from a type-2 output and from the same positions
# without the flight id (type 1), and names the picture after the output
# when no name is given.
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
echo "pictures drawn: $(cd "$work" && ls ./*.png ./default/*.png)"
