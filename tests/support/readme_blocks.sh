# Sourced by the tests that hold the README to real runs.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# readme_block README HEADING [N]: the Nth fenced block (default 1) of the
# section that opens with the line "## HEADING", without its fences.
readme_block() {
    awk -v heading="## $2" -v wanted="${3:-1}" '
        $0 == heading { section = 1; next }
        section && /^## / { exit }
        section && /^```/ { if (inside) { inside = 0; if (++seen == wanted) exit; next } inside = 1; next }
        inside && seen == wanted - 1 { print }' "$1"
}
