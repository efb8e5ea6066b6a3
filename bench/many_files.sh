#!/usr/bin/env bash
# Many small files: velmora-las check over every LAS and LAZ sample in one
# process (its files on all cores), in one process on one thread
# (VELMORA_LAZ_THREADS=1), and in one call per file, as xargs -n1 -P<cores>
# and a plain loop would run it. Runs alternate; the best wall time of each
# is reported with the load before the run: take figures from a quiet
# machine. The one-process report must be the same on any number of threads.
#   bench/many_files.sh [velmora-las] [rounds] [sample folder...]
set -euo pipefail

exe=$(realpath "${1:-build/dev/velmora-las/velmora-las}")
rounds=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
folders=("$@")
[ ${#folders[@]} -gt 0 ] || folders=(/work/shared/data/las /work/shared/data/laz)
[ -x "$exe" ] || { echo "missing $exe: cmake --build --preset dev --target velmora-las"; exit 2; }

mapfile -t files < <(find "${folders[@]}" -type f \( -iname '*.las' -o -iname '*.laz' \) | LC_ALL=C sort)
cores=$(nproc)
echo "${#files[@]} files, $cores cores, $rounds rounds; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

one=$(VELMORA_LAZ_THREADS=1 "$exe" check "${files[@]}" 2>&1 || true)
many=$("$exe" check "${files[@]}" 2>&1 || true)
[ "$one" = "$many" ] || { echo "the report differs between one thread and all cores"; exit 1; }

# Seconds of wall time of a command, its output discarded.
wall() {
    local begin end
    begin=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    echo "$end - $begin" | bc
}
one_process() { "$exe" check "${files[@]}"; }
one_thread() { VELMORA_LAZ_THREADS=1 "$exe" check "${files[@]}"; }
per_file_xargs() { printf '%s\0' "${files[@]}" | xargs -0 -n1 -P"$cores" "$exe" check; }
per_file_loop() { for f in "${files[@]}"; do "$exe" check "$f"; done; }

declare -A best
ways=(one_process one_thread per_file_xargs per_file_loop)
for ((r = 0; r < rounds; ++r)); do
    for way in "${ways[@]}"; do
        t=$(wall "$way")
        if [ -z "${best[$way]:-}" ] || [ "$(echo "$t < ${best[$way]}" | bc)" = 1 ]; then best[$way]=$t; fi
    done
done
for way in "${ways[@]}"; do
    printf '%-16s %6.3f s  (%.1f x one process)\n' "$way" "${best[$way]}" "$(echo "${best[$way]} / ${best[one_process]}" | bc -l)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
