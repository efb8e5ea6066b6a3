#!/usr/bin/env bash
# readme_usage.sh SELVARONT README WORK_DIR: the block under "Command line" in
# the README is the usage text the program prints, character for character,
# after a blank line: run with no arguments (after the banner) and with a
# wrong number of them (after the banner and the reason).
set -euo pipefail
exe=$1 readme=$2 work=$3
. "$(dirname "$0")/support/readme_blocks.sh"

rm -rf "$work"
mkdir -p "$work"
readme_block "$readme" "Command line" >"$work/usage.txt"
grep -q '^Usage:$' "$work/usage.txt" || fail "no usage text under \"## Command line\" in $readme"
banner() {
    cat <<'EOT'

VELMORA LiDAR Utilities

Developed and maintained by the VELMORA LiDAR team
VELMORA Survey Software
1 Survey Road, Example City

** No warranty regarding script behavior is given or implied **
** Acknowledging the author's efforts ensures script updates and availability **
EOT
}
{ banner; echo; cat "$work/usage.txt"; } >"$work/no_arguments.expected"
{ banner; printf '\nWrong number of arguments\n\n'; cat "$work/usage.txt"; } >"$work/two_arguments.expected"

run() {
    local name=$1
    shift
    local status=0
    (cd "$work" && "$exe" "$@" >"$name.out") || status=$?
    [ "$status" -eq 255 ] || fail "$name: exit status $status, expected 255"
    diff -u "$work/$name.expected" "$work/$name.out" || fail "$name: the README's usage text is not what the program prints"
}
run no_arguments
run two_arguments flights.txt flights.asc
echo "the README's usage text is the program's ($(wc -l <"$work/usage.txt") lines)"
