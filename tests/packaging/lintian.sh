#!/usr/bin/env bash
# lintian.sh DEB_DIR WORK_DIR README: lintian reports no error on the Debian
# package that the deb test made in DEB_DIR, and its warnings are exactly
# those that the README's "Debian package" section lists, with why.
set -euo pipefail
debs=$1 work=$2 readme=$3
. "$(dirname "$0")/common.sh"
skip_without lintian lintian

rm -rf "$work"
mkdir -p "$work"
shopt -s nullglob
deb=("$debs"/*.deb)
[ ${#deb[@]} -eq 1 ] || fail "expected one package in $debs, found: ${deb[*]:-none}"
# Exit status 1 also means "tags were emitted"; an error among them is
# caught below, by its tag line.
status=0
lintian --tag-display-limit 0 "${deb[0]}" >"$work/tags.txt" 2>"$work/lintian.err" || status=$?
[ "$status" -le 1 ] || fail "lintian exited with status $status: $(cat "$work/lintian.err")"
if grep -q '^E: ' "$work/tags.txt"; then
    fail "lintian reports errors: $(grep '^E: ' "$work/tags.txt")"
fi
sed -n 's/^W: [^:]*: \([^ ]*\).*/\1/p' "$work/tags.txt" | sort -u >"$work/warnings.txt"
awk '$0 == "## Debian package" { section = 1; next }
     section && /^## / { exit }
     section && /^\| `[a-z0-9-]*` \|/ { split($0, cells, "`"); print cells[2] }' "$readme" | sort -u >"$work/listed.txt"
diff -u "$work/listed.txt" "$work/warnings.txt" ||
    fail "lintian's warnings (+) are not those the README lists (-): $(cat "$work/tags.txt")"
echo "lintian: no error; warnings as the README lists them: $(tr '\n' ' ' <"$work/warnings.txt")"
