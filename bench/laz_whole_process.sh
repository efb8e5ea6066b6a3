#!/usr/bin/env bash
# Whole-process LAZ benchmark: `velmora-las check` on a LAZ sample tiled to
# many points (bench/make_tiled_laz: its chunks repeated, a new chunk table),
# with VELMORA_LAZ_THREADS=1 and =2 in alternation, and on one core (taskset
# -c 0) with the default threads, which must be no slower than one thread on
# that core. Reports the
# best wall and CPU seconds of each, points per second, peak memory and the
# ratios, with the load average: take the best of several rounds on a quiet
# machine. Every run's standard output, error and exit status must be the same.
#   bench/laz_whole_process.sh [build dir] [sample] [points] [rounds]
# The sample is a name in tests/data/laz (default: the format-6 file with four
# scanner channels); VELMORA_LAS=<program> times another build of velmora-las.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build/bench}" && pwd)
sample=$here/../tests/data/laz/${2:-gen_pdrf6-1.4_c300.laz}
points=${3:-5000000}
rounds=${4:-3}
velmora_las=${VELMORA_LAS:-$build/velmora-las/velmora-las}
tile=$build/bench/make_tiled_laz
for exe in "$velmora_las" "$tile"; do
    [ -x "$exe" ] || { echo "missing $exe: cmake --build $build --target velmora-las make_tiled_laz"; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install -y time)"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/laz_whole_process.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
total=$("$tile" "$sample" tiled.laz "$points" | awk '{print $2}')
echo "$(basename "$sample") tiled: $(stat -c %s tiled.laz) bytes; $rounds rounds, alternating; best of each"

# Runs `check` once; appends "wall_ms cpu_s peak_kb" to the named results file.
timed_check() {
    local results=$1; shift
    local begin end status
    begin=$(date +%s%N)
    set +e
    /usr/bin/time -f "%U %S %M" -o usage.txt "$@" check tiled.laz > "$results.out" 2> "$results.err"
    status=$?
    set -e
    end=$(date +%s%N)
    echo "$status" > "$results.status"
    # The last line: GNU time puts "Command exited with non-zero status" before it.
    read -r user sys peak < <(tail -n 1 usage.txt)
    echo "$(( (end - begin) / 1000000 )) $(echo "$user + $sys" | bc) $peak" >> "$results"
}

best() {  # smallest of column $2 in file $1
    sort -n -k"$2" "$1" | head -1 | awk -v c="$2" '{print $c}'
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

one_core=false
command -v taskset > /dev/null && one_core=true
echo "load average before: $(load)"
cat tiled.laz > /dev/null  # into the page cache
rm -f one.times two.times single_core.times
for _ in $(seq "$rounds"); do
    VELMORA_LAZ_THREADS=1 timed_check one.times "$velmora_las"
    VELMORA_LAZ_THREADS=2 timed_check two.times "$velmora_las"
    # One core against one thread on the same core: the cores of a virtual
    # machine need not be equally fast.
    $one_core && VELMORA_LAZ_THREADS=1 timed_check one_on_core.times taskset -c 0 "$velmora_las"
    $one_core && timed_check single_core.times env -u VELMORA_LAZ_THREADS taskset -c 0 "$velmora_las"
done
echo "load average after: $(load)"

status=0
runs="one two"
$one_core && runs="$runs one_on_core single_core"
for run in $runs; do
    for part in out err status; do
        cmp -s "one.times.$part" "$run.times.$part" || { echo "$run: standard $part differs"; status=1; }
    done
done
echo "exit status of check: $(cat one.times.status)"

printf '%-34s %10s %10s %14s %12s\n' run wall cpu "points/s" "peak KB"
report() {  # label, results file
    local wall cpu peak
    wall=$(best "$2" 1) cpu=$(best "$2" 2) peak=$(sort -n -k3 "$2" | tail -1 | awk '{print $3}')
    printf '%-34s %8.3f s %8.2f s %12.2fM %12s\n' "$1" "$(echo "$wall / 1000" | bc -l)" "$cpu" \
        "$(echo "$total / $wall / 1000" | bc -l)" "$peak"
}
report "VELMORA_LAZ_THREADS=1" one.times
report "VELMORA_LAZ_THREADS=2" two.times
$one_core && report "VELMORA_LAZ_THREADS=1, core 0" one_on_core.times
$one_core && report "default threads, core 0" single_core.times
w1=$(best one.times 1) w2=$(best two.times 1)
printf 'two threads: %.2fx one thread (goal: at least 1.8x on two free cores)\n' "$(echo "$w1 / $w2" | bc -l)"
if $one_core; then
    ws=$(best single_core.times 1) wo=$(best one_on_core.times 1)
    printf 'default threads on one core: %.2fx the time of one thread on it (goal: at most 1.0x)\n' \
        "$(echo "$ws / $wo" | bc -l)"
fi
[ "$status" -eq 0 ] && echo "output, reasons and exit status identical"
exit "$status"
