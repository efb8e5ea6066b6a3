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

# put_programs TREE PRESET_DIR BUILD_DIR PROGRAM...: each built program copied
# into TREE where the `converter` preset (binary folder PRESET_DIR) puts it:
# the same place, relative to its build folder, as in BUILD_DIR.
put_programs() {
    local tree=$1 preset_dir=$2 build=$3 exe at
    shift 3
    for exe in "$@"; do
        at=$tree/$preset_dir/$(realpath --relative-to="$build" "$exe")
        mkdir -p "$(dirname "$at")"
        cp "$exe" "$at"
    done
}
