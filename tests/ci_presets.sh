#!/usr/bin/env bash
# ci_presets.sh PRESETS CI_RUN README: CI builds the library, the programs and
# the tests with both compilers, Release and Debug, each with warnings as
# errors: for each pair, a configure preset of PRESETS with VELMORA_WERROR ON
# and the tests on, whose build or workflow CI_RUN runs. And the README's
# "Build presets" table lists PRESETS' configure presets, in their order.
set -euo pipefail
presets=$1 ci_run=$2 readme=$3
. "$(dirname "$0")/support/readme_blocks.sh"

# One line per configure preset: name, compiler, build type, warnings as
# errors, tests; the cache variables inherited as CMake merges them (the
# first preset of "inherits" wins, the preset's own variables over all).
# Without CMAKE_CXX_COMPILER the compiler is the machine's c++: g++ on ours.
configure_presets() {
    jq -r '
        def own($root; $n): first($root.configurePresets[] | select(.name == $n));
        def vars($root; $n):
            own($root; $n) as $p
            | ([($p.inherits // []) | if type == "string" then . else .[] end]
               | reverse | map(vars($root; .)) | add // {})
              + ($p.cacheVariables // {});
        . as $root
        | .configurePresets[].name as $n
        | vars($root; $n) as $v
        | [$n,
           ($v.CMAKE_CXX_COMPILER // "g++"),
           ($v.CMAKE_BUILD_TYPE // "none"),
           ($v.VELMORA_WERROR // "OFF"),
           ($v.VELMORA_BUILD_TESTS // "ON")]
        | @tsv' "$presets"
}

# The configure presets whose builds CI_RUN runs, through a build or a
# workflow preset.
configure_presets_built_by_ci() {
    local kind name
    grep -oE '^[[:space:]]*cmake --(build|workflow) --preset [A-Za-z0-9_-]+' "$ci_run" |
        awk '{ print $2, $4 }' |
        while read -r kind name; do
            case $kind in
            --build)
                jq -r --arg n "$name" '.buildPresets[] | select(.name == $n) | .configurePreset' "$presets" ;;
            --workflow)
                jq -r --arg n "$name" \
                    '.workflowPresets[] | select(.name == $n) | .steps[] | select(.type == "configure") | .name' "$presets" ;;
            esac
        done | sort -u
}

table=$(configure_presets)
built=$(configure_presets_built_by_ci)
[ -n "$built" ] || fail "$ci_run builds no preset"

for pair in "g++ Release" "g++ Debug" "clang++ Release" "clang++ Debug"; do
    read -r compiler type <<<"$pair"
    covering=$(awk -F'\t' -v c="$compiler" -v t="$type" \
        '$2 == c && $3 == t && $4 == "ON" && $5 != "OFF" { print $1 }' <<<"$table" |
        grep -Fxf <(printf '%s\n' "$built") || true)
    [ -n "$covering" ] ||
        fail "$ci_run builds no preset of $compiler $type with VELMORA_WERROR ON and the tests"
    echo "$compiler $type, warnings as errors: $(paste -sd ' ' - <<<"$covering")"
done

listed=$(awk '
    $0 == "## Build presets" { section = 1; next }
    section && /^## / { exit }
    section && /^\| `[^`]+` \|/ { split($0, cell, "`"); print cell[2] }' "$readme")
defined=$(cut -f1 <<<"$table")
diff -u <(echo "$defined") <(echo "$listed") ||
    fail "the README's \"Build presets\" table does not list the configure presets of $presets, in order"
echo "the README lists the $(wc -l <<<"$defined") configure presets"
