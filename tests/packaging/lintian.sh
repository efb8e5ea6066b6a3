#!/usr/bin/env bash
# lintian.sh DEB_DIR WORK_DIR README: lintian reports no error on the two
# Debian packages that the deb test made in DEB_DIR, and their warnings are
# exactly those that the README's "Debian packages" section lists, with why.
set -euo pipefail
debs=$1 work=$2 readme=$3
. "$(dirname "$0")/common.sh"
skip_without lintian lintian

rm -rf "$work"
mkdir -p "$work"
shopt -s nullglob
deb=("$debs"/*.deb)
[ ${#deb[@]} -eq 2 ] || fail "expected two packages in $debs, found: ${deb[*]:-none}"
# Exit status 1 also means "tags were emitted"; an error among them is
# caught below, by its tag line.
status=0
lintian --tag-display-limit 0 "${deb[@]}" >"$work/tags.txt" 2>"$work/lintian.err" || status=$?
[ "$status" -le 1 ] || fail "lintian exited with status $status: $(cat "$work/lintian.err")"
if grep -q '^E: ' "$work/tags.txt"; then
    fail "lintian reports errors: $(grep '^E: ' "$work/tags.txt")"
fi
# "PACKAGE TAG" for each warning, and for each row of the README's table of
# warnings (the tag, then the packages it is on).
sed -n 's/^W: \([^:]*\): \([^ ]*\).*/\1 \2/p' "$work/tags.txt" | sort -u >"$work/warnings.txt"
awk '$0 == "## Debian packages" { section = 1; next }
     section && /^## / { exit }
     section && /^\| warning \|/ { table = 1; next }
     table && !/^\|/ { table = 0 }
     table && /^\| `/ { split($0, cells, "|"); tag = cells[2]; gsub(/[` ]/, "", tag)
                        n = split(cells[3], packages, ","); for (k = 1; k <= n; k++) { p = packages[k]; gsub(/[` ]/, "", p); print p, tag } }' \
    "$readme" | sort -u >"$work/listed.txt"
[ -s "$work/listed.txt" ] || fail "no table of lintian warnings under Debian packages in the README"
diff -u "$work/listed.txt" "$work/warnings.txt" ||
    fail "lintian's warnings (+) are not those the README lists (-): $(cat "$work/tags.txt")"
echo "lintian: no error; warnings as the README lists them: $(paste -sd , "$work/warnings.txt")"
