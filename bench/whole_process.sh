#!/usr/bin/env bash
# Whole-process benchmark: converts a generated survey flight with Selvaront
# and with the plain stdio conversion, in single-file mode and in list mode
# (both output types), runs alternating, and reports seconds and peak memory
# side by side. Outputs and console text must be byte-identical.
#   bench/whole_process.sh [build dir] [positions] [rounds]
set -euo pipefail

build=$(cd "${1:-build/bench}" && pwd)
positions=${2:-2000000}
rounds=${3:-3}
selvaront=$build/converter/Selvaront
plain=$build/bench/plain_stdio_convert
generate=$build/bench/make_bench_trajectory
for exe in "$selvaront" "$plain" "$generate"; do
    [ -x "$exe" ] || { echo "missing $exe: cmake --build $build --target Selvaront plain_stdio_convert make_bench_trajectory"; exit 2; }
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

status=0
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
    rm -f plain.asc ours.asc
done
[ "$status" -eq 0 ] && echo "outputs and console text byte-identical"
exit "$status"
