#!/usr/bin/env bash
# Whole-process benchmark: converts a generated survey flight with Selvaront
# and with the plain stdio conversion, in single-file mode and in list mode
# (both output types), runs alternating, and reports seconds and peak memory
# side by side. Outputs and console text must be byte-identical. Then the
# single-file conversion against the I/O floor (bench/io_floor: the same
# bytes read and written in 1 MiB blocks, nothing else), on all cores and on
# one core (taskset -c 0). The machine's load is printed with each figure: take the
# best of several rounds on a quiet machine.
# The floor comparison takes a second of each runner per round; it gets more
# rounds (floor rounds, 9 by default), as one slow round of the system's
# page cache is more likely among three.
#   bench/whole_process.sh [build dir] [positions] [rounds] [floor rounds]
set -euo pipefail

build=$(cd "${1:-build/bench}" && pwd)
positions=${2:-2000000}
rounds=${3:-3}
floor_rounds=${4:-9}
selvaront=$build/converter/Selvaront
plain=$build/bench/plain_stdio_convert
generate=$build/bench/make_bench_trajectory
floor=$build/bench/io_floor
skip_sync=$build/bench/libskip_sync.so
for exe in "$selvaront" "$plain" "$generate" "$floor" "$skip_sync"; do
    [ -e "$exe" ] || { echo "missing $exe: cmake --build $build --target Selvaront plain_stdio_convert make_bench_trajectory io_floor skip_sync"; exit 2; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install -y time)"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/whole_process.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$generate" flight.trj "$positions"
echo flight.trj > flights.txt
echo "$positions positions, $(stat -c %s flight.trj) bytes; $rounds rounds, alternating; best of each"

# Runs one conversion; appends "wall cpu peak_kb" to the named results file.
timed_run() {
    local results=$1 exe=$2 output=$3; shift 3
    local begin end
    begin=$(date +%s%N)
    /usr/bin/time -f "%U %S %M" -o usage.txt "$exe" "$@" > "$output.console"
    end=$(date +%s%N)
    read -r user sys peak < usage.txt
    echo "$(( (end - begin) / 1000000 )) $(echo "$user + $sys" | bc) $peak" >> "$results"
}

best() {  # smallest of column $2 in file $1
    sort -n -k"$2" "$1" | head -1 | awk -v c="$2" '{print $c}'
}

load() { cut -d' ' -f1-3 /proc/loadavg; }

status=0
echo "load average before: $(load)"
printf '%-30s %12s %12s %8s %10s %10s %8s %14s %14s\n' mode "plain wall" "ours wall" ratio \
    "plain cpu" "ours cpu" ratio "plain peak KB" "ours peak KB"
for mode in "single .trj" "list type 1" "list type 2"; do
    case $mode in
        single*) input=flight.trj type=2 ;;
        "list type 1") input=flights.txt type=1 ;;
        *) input=flights.txt type=2 ;;
    esac
    rm -f plain.times ours.times
    for _ in $(seq "$rounds"); do
        sync
        timed_run plain.times "$plain" plain.asc "$input" plain.asc "$type"
        sync
        timed_run ours.times "$selvaront" ours.asc "$input" ours.asc "$type"
    done
    if ! cmp -s plain.asc ours.asc; then
        echo "$mode: OUTPUT DIFFERS"; cmp plain.asc ours.asc | head -1; status=1
    fi
    if ! cmp -s plain.asc.console ours.asc.console; then
        echo "$mode: CONSOLE TEXT DIFFERS"; status=1
    fi
    pw=$(best plain.times 1) ow=$(best ours.times 1)
    pc=$(best plain.times 2) oc=$(best ours.times 2)
    pm=$(sort -n -k3 plain.times | tail -1 | awk '{print $3}')
    om=$(sort -n -k3 ours.times | tail -1 | awk '{print $3}')
    printf '%-30s %10.3f s %10.3f s %7.1fx %8.2f s %8.2f s %7.1fx %14s %14s\n' \
        "$mode ($(stat -c %s ours.asc) B)" "$(echo "$pw / 1000" | bc -l)" "$(echo "$ow / 1000" | bc -l)" \
        "$(echo "$pw / $ow" | bc -l)" "$pc" "$oc" "$(echo "$pc / $oc" | bc -l)" "$pm" "$om"
    if [ "$input" = flight.trj ]; then
        single_bytes=$(stat -c %s ours.asc) single_plain=$pw single_ours=$ow
    fi
    rm -f plain.asc ours.asc
done
echo "load average after: $(load)"

# The single-file conversion against the I/O floor, on all cores and on one.
# A run that succeeds on a regular file ends by flushing a temporary file to
# stable storage and renaming it over the output: the committed floor ends
# the same way. The plain floor leaves its output in the page cache, and so
# does the conversion with its flush skipped (bench/skip_sync.cpp preloaded).
one_core=false
command -v taskset > /dev/null && one_core=true
rm -f floor.times committed.times ours.times cached.times one.times one_cached.times
# Every run starts without an output: replacing one costs its removal.
for _ in $(seq "$floor_rounds"); do
    sync
    timed_run floor.times "$floor" floor.asc flight.trj floor.asc "$single_bytes"
    rm -f floor.asc && sync
    timed_run committed.times "$floor" floor.asc --commit flight.trj floor.asc "$single_bytes"
    rm -f floor.asc && sync
    timed_run ours.times "$selvaront" ours.asc flight.trj ours.asc 2
    if $one_core; then
        sync
        timed_run one.times taskset one.asc -c 0 "$selvaront" flight.trj one.asc 2
        cmp -s ours.asc one.asc || { echo "one core: OUTPUT DIFFERS"; status=1; }
        rm -f one.asc && sync
        LD_PRELOAD=$skip_sync timed_run one_cached.times taskset one.asc -c 0 "$selvaront" flight.trj one.asc 2
        rm -f one.asc
    fi
    rm -f ours.asc && sync
    LD_PRELOAD=$skip_sync timed_run cached.times "$selvaront" ours.asc flight.trj ours.asc 2
    rm -f ours.asc
done
fw=$(best floor.times 1) cw=$(best committed.times 1)
ratios() {  # wall ms of ours flushed, and left in the page cache
    printf '%.3f s = %.2fx the committed floor, plain stdio / ours = %.1fx; page cache only %.3f s = %.2fx the plain floor\n' \
        "$(echo "$1 / 1000" | bc -l)" "$(echo "$1 / $cw" | bc -l)" "$(echo "$single_plain / $1" | bc -l)" \
        "$(echo "$2 / 1000" | bc -l)" "$(echo "$2 / $fw" | bc -l)"
}
printf 'I/O floor (reads %s B, writes %s B; best of %s rounds): plain %.3f s, committed %.3f s; load %s\n' \
    "$(stat -c %s flight.trj)" "$single_bytes" "$floor_rounds" "$(echo "$fw / 1000" | bc -l)" "$(echo "$cw / 1000" | bc -l)" "$(load)"
echo "single .trj, all cores: $(ratios "$(best ours.times 1)" "$(best cached.times 1)")"
$one_core && echo "single .trj, one core:  $(ratios "$(best one.times 1)" "$(best one_cached.times 1)")"
[ "$status" -eq 0 ] && echo "outputs and console text byte-identical"
exit "$status"
