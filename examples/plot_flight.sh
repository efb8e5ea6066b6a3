#!/usr/bin/env bash
# Draws the flight path of a Selvaront output file: X against Y, coloured by
# time, one line per flight, to a PNG picture.
#
#   examples/plot_flight.sh OUTPUT.asc [PICTURE.png]
#
# Any output type works (X Y Z T, or X Y Z T flight-id); the picture defaults
# to the output file's name with .png. Two flights are never joined: lines
# with a flight id are split where the id changes; lines without one where
# the time goes back or jumps by more than ten times the median step. Each
# flight has its own start dot and key entry. With PLOT_FLIGHT_KEEP=DIR the
# data and the script handed to gnuplot are kept in DIR: flights.dat (a
# block of X Y T lines per flight), flights.txt (their names) and flights.gp. Needs gnuplot: in the source tree it installs the Debian
# package gnuplot-nox when missing (as root; otherwise it prints the install
# command and stops), as scripts/ does.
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

if [ -n "${PLOT_FLIGHT_KEEP:-}" ]; then
    work=$PLOT_FLIGHT_KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
data=$work/flights.dat
# One block per flight, blocks apart by two blank lines (gnuplot's index),
# and the flights' names in order in flights.txt.
awk 'NF >= 4 { n++; x[n] = $1; y[n] = $2; t[n] = $4; id[n] = (NF >= 5 ? $5 : "") }
     END {
         # The median step between successive times.
         m = 0
         for (k = 2; k <= n; k++) step[++m] = t[k] - t[k - 1]
         if (m > 0) {
             asort_steps(step, m)
             median = (m % 2) ? step[(m + 1) / 2] : (step[m / 2] + step[m / 2 + 1]) / 2
         }
         flights = 0
         for (k = 1; k <= n; k++) {
             if (k == 1 || new_flight(k)) {
                 if (k > 1) printf "\n\n" > data
                 flights++
                 print (id[k] != "" ? "flight " id[k] : "flight " flights) > names
             }
             print x[k], y[k], t[k] > data
         }
     }
     function new_flight(k,    d) {
         if (id[k] != "" || id[k - 1] != "") return id[k] != id[k - 1] || t[k] < t[k - 1]
         d = t[k] - t[k - 1]
         return d < 0 || (median > 0 && d > 10 * median)
     }
     # Insertion sort: outputs are small, and awk has no sort of its own.
     function asort_steps(a, m,    i, j, v) {
         for (i = 2; i <= m; i++) {
             v = a[i]
             for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]
             a[j + 1] = v
         }
     }' data="$data" names="$work/flights.txt" "$input"
[ -s "$data" ] || { echo "$0: no positions in $input" >&2; exit 1; }
flights=$(wc -l <"$work/flights.txt")

quote() { printf "'%s'" "${1//\'/\'\'}"; }
# Each flight its own line (never joined to the next), then a dot of its own
# where it starts, with its key entry.
plot="plot for [i = 0:$((flights - 1))] $(quote "$data") index i using 1:2:3 with lines linewidth 3 linecolor palette notitle"
i=0
while IFS= read -r name; do
    plot+=", \\
     '' index $i every ::0::0 using 1:2 with points pointtype $((5 + 2 * (i % 4))) pointsize 1.6 linecolor rgb 'black' title $(quote "$name")"
    i=$((i + 1))
done <"$work/flights.txt"
cat >"$work/flights.gp" <<EOT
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
set key top left opaque box noenhanced title 'Start of'
set palette defined (0 '#440154', 1 '#3b528b', 2 '#21918c', 3 '#5ec962', 4 '#fde725')
$plot
EOT
gnuplot "$work/flights.gp"
echo "$picture"
