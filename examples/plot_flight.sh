#!/usr/bin/env bash
# Draws the flight path of a Selvaront output file: X against Y, coloured by
# time, one line per flight, to a PNG picture.
#
#   examples/plot_flight.sh OUTPUT.asc [PICTURE.png]
#
# Any output type works (X Y Z T, or X Y Z T flight-id); the picture defaults
# to the output file's name with .png. Needs gnuplot: in the source tree it
# installs the Debian package gnuplot-nox when missing (as root; otherwise it
# prints the install command and stops), as scripts/ does.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 OUTPUT.asc [PICTURE.png]" >&2
    exit 2
fi
input=$1
picture=${2:-${input%.*}.png}
ensure=$(dirname "$0")/../scripts/ensure-packages.sh
if ! command -v gnuplot >/dev/null && [ -f "$ensure" ]; then
    . "$ensure"
    ensure_packages gnuplot-nox
fi
command -v gnuplot >/dev/null || { echo "$0: gnuplot not found (Debian package gnuplot-nox)" >&2; exit 1; }
[ -r "$input" ] || { echo "$0: cannot read $input" >&2; exit 1; }

data=$(mktemp)
trap 'rm -f "$data"' EXIT
# A blank line where the flight id changes, or the time goes back, so that
# the line of one flight does not run on into the next.
awk 'NF >= 4 {
         if (NR > 1 && ((NF >= 5 && $5 != id) || $4 < t)) print ""
         id = $5; t = $4
         print $1, $2, $4, (NF >= 5 ? $5 : "-")
     }' "$input" >"$data"
[ -s "$data" ] || { echo "$0: no positions in $input" >&2; exit 1; }

quote() { printf "'%s'" "${1//\'/\'\'}"; }
gnuplot <<EOT
# The picture's height follows the extent of the flights, at true scale.
stats $(quote "$data") using 1:2 nooutput
ratio = (STATS_max_y - STATS_min_y) / (STATS_max_x - STATS_min_x + 1e-9)
height = 150 + int(760 * (ratio < 0.3 ? 0.3 : ratio > 1.2 ? 1.2 : ratio))
set terminal pngcairo size 1000, height font 'sans,11'
set output $(quote "$picture")
set title $(quote "Flight path: $(basename "$input")") noenhanced
set xlabel 'X (m)'
set ylabel 'Y (m)'
set cblabel 'Time (s)' offset 1,0
set rmargin 13
set format x '%.0f'
set format y '%.0f'
set format cb '%.0f'
set size ratio -1
set offsets graph 0.04, graph 0.12, graph 0.08, graph 0.08
set grid linecolor rgb '#cccccc'
set key off
set palette defined (0 '#440154', 1 '#3b528b', 2 '#21918c', 3 '#5ec962', 4 '#fde725')
# Each flight's line, and a dot with its id (when the file has one) where it starts.
plot $(quote "$data") using 1:2:3 with lines linewidth 3 linecolor palette, \\
     '' every ::0::0 using 1:2 with points pointtype 7 pointsize 1.2 linecolor rgb 'black', \\
     '' every ::0::0 using 1:2:(strcol(4) eq "-" ? "" : "flight ".strcol(4)) with labels left offset 0.8,-0.9 font 'sans,10'
EOT
echo "$picture"
