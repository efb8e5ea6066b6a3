# Sourced by the packaging tests.

# convert_sample SELVARONT EXAMPLES_DIR WORK_DIR: converts the sample list
# with the given program in WORK_DIR and compares the output, byte for byte,
# with the committed type-2 output.
convert_sample() {
    local exe=$1 examples=$2 dir=$3
    mkdir -p "$dir"
    cp "$examples/flights.txt" "$examples/flight_0017.trj" "$examples/flight_0018.trj" "$dir/"
    (cd "$dir" && "$exe" flights.txt flights.asc 2 >console.txt) ||
        fail "$exe exited with status $? on the sample"
    cmp "$dir/flights.asc" "$examples/flights_type2.asc" ||
        fail "$exe: output differs from examples/flights_type2.asc"
    grep -q '^Flight ID  *18$' "$dir/console.txt" ||
        fail "$exe: no header summary for flight 18 on the console"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# skip_without TOOL PACKAGE: ends the test as skipped when TOOL is missing.
skip_without() {
    command -v "$1" >/dev/null ||
        { echo "SKIP: $1 not found (Debian package $2; .ci/run installs it)"; exit 77; }
}
