#!/usr/bin/env bash
# man_page.sh WORK_DIR PAGE...: each page must render with man -l without a
# single warning, and show its sections and its title line (the page's name
# in capitals, from the file name); under SEE ALSO it names every other
# page given.
set -euo pipefail
work=$1
shift
. "$(dirname "$0")/common.sh"
skip_without man man-db
rm -rf "$work"
mkdir -p "$work"
for page in "$@"; do
    MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/page.txt" 2>"$work/warnings.txt" ||
        fail "man -l $page exited with status $?: $(cat "$work/warnings.txt")"
    [ ! -s "$work/warnings.txt" ] || fail "man -l $page warns: $(cat "$work/warnings.txt")"
    for section in NAME SYNOPSIS DESCRIPTION 'OUTPUT FORMATS' 'EXIT STATUS' REFUSALS FILES EXAMPLES; do
        grep -qx "$section" "$work/page.txt" || fail "$page renders without a $section section"
    done
    name=$(basename "$page" .gz)
    title=$(tr '[:lower:]' '[:upper:]' <<<"${name%.1}")
    [[ $(head -n 1 "$work/page.txt") == "$title(1) "* ]] || fail "$page has no $title(1) title line"
    sed -n '/^SEE ALSO$/,/^[A-Z]/p' "$work/page.txt" >"$work/see_also.txt"
    for other in "$@"; do
        other=$(basename "$other" .gz)
        [ "$other" = "$name" ] && continue
        grep -qF "${other%.1}(1)" "$work/see_also.txt" || fail "$page does not name ${other%.1}(1) under SEE ALSO"
    done
done
echo "rendered without warnings: $*"
