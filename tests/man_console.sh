#!/usr/bin/env bash
# man_console.sh SELVARONT EXAMPLES_DIR MAN_PAGE WORK_DIR: the examples under
# CONSOLE OUTPUT in the Selvaront man page (the banner, a header summary, the
# usage text) are what the program prints, line for line: the sample
# conversion, and a run without arguments.
set -euo pipefail
exe=$1 examples=$2 page=$3 work=$4
. "$(dirname "$0")/support/readme_blocks.sh"

rm -rf "$work"
mkdir -p "$work"
cp "$examples/flights.txt" "$examples/flight_0017.trj" "$examples/flight_0018.trj" "$work/"
(cd "$work" && "$exe" flights.txt flights.asc 2 >sample.txt) || fail "$exe exited with status $? on the sample"
status=0
(cd "$work" && "$exe" >no_arguments.txt) || status=$?
[ "$status" -eq 255 ] || fail "$exe without arguments exited with status $status"

# The .EX/.EE blocks of the section, the roff escape of the minus undone.
awk '/^\.SH / { section = ($0 == ".SH CONSOLE OUTPUT"); next }
     section && /^\.EX$/ { inside = 1; n++; next }
     section && /^\.EE$/ { inside = 0; next }
     inside { gsub(/\\-/, "-"); print > (dir "/block" n ".txt") }' dir="$work" "$page"
expect_in() {
    local block=$1 run=$2
    [ -f "$work/$block.txt" ] || fail "no $block under CONSOLE OUTPUT in $page"
    [[ $(<"$work/$run.txt") == *"$(<"$work/$block.txt")"* ]] ||
        fail "$block of CONSOLE OUTPUT is not in what the program prints ($run): $(cat "$work/$block.txt")"
}
expect_in block1 sample        # the banner
expect_in block2 sample        # the first file's header summary
expect_in block3 no_arguments  # the usage text, after a blank line
[ ! -f "$work/block4.txt" ] || fail "an example under CONSOLE OUTPUT that this test does not know"
echo "the man page's console examples are what the program prints"
