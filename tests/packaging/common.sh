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

# write_consumer_expected FILE: what the example program of the README and
# tests/consumer/ prints, whichever way it was built.
write_consumer_expected() {
    cat >"$1" <<'EOT'
1385 from position 1
1386 from position 3
1388 from position 2
1392 from position 0

File extension of flights.txt is not .trj
EOT
}

# check_velmora_las VELMORA_LAS VERSION LAS_SAMPLE WORK_DIR: the program
# prints its version, and checks and updates a copy of a public LAS sample
# (liblas_1.2_0.las, whose extents a rescan changes) as the tests expect.
check_velmora_las() {
    local exe=$1 version=$2 sample=$3 dir=$4
    mkdir -p "$dir"
    cp "$sample" "$dir/sample.las"
    [ "$("$exe" --version)" = "velmora-las $version" ] ||
        fail "$exe --version prints '$("$exe" --version)', expected 'velmora-las $version'"
    # The sample's stated X extents are 0.75 of a step from its record's: check
    # finds them (status 1).
    (cd "$dir" && "$exe" check sample.las >check.txt) && fail "$exe check found nothing in the sample"
    (cd "$dir" && "$exe" update sample.las >update.txt && "$exe" update sample.las >again.txt &&
        "$exe" check sample.las >checked.txt) || fail "$exe exited with status $? on the sample"
    diff -u - "$dir/check.txt" <<'EOT' || fail "$exe check printed something else"
sample.las: LAS 1.2, point format 0, record length 20, header size 227, offset to points 438, 1 point
sample.las: error: max X: header 470692.45, records 470692.44, 0.75 steps of 0.01
sample.las: error: min X: header 470692.45, records 470692.44, 0.75 steps of 0.01
sample.las: warning: records outside the header's extents by less than half a step: min Y 1
sample.las: warning: 1 record with a return number above its number of returns
sample.las: 2 findings
EOT
    diff -u - "$dir/update.txt" <<'EOT' || fail "$exe update printed something else"
sample.las: max X 470692.45 -> 470692.44
sample.las: min X 470692.45 -> 470692.44
1 updated, 0 unchanged, 0 refused
EOT
    diff -u - "$dir/again.txt" <<'EOT' || fail "$exe update found changes in an updated file"
sample.las: unchanged
0 updated, 1 unchanged, 0 refused
EOT
    diff -u - "$dir/checked.txt" <<'EOT' || fail "$exe check found something in an updated file"
sample.las: LAS 1.2, point format 0, record length 20, header size 227, offset to points 438, 1 point
sample.las: warning: records outside the header's extents by less than half a step: min Y 1
sample.las: warning: 1 record with a return number above its number of returns
sample.las: ok
EOT
}

# check_package_docs DOC_DIR DEBIAN_SOURCE PACKAGE [SOURCE_PACKAGE]: DOC_DIR
# (an installed share/doc/PACKAGE) holds the machine-readable copyright file
# and the compressed Debian changelog of DEBIAN_SOURCE (cmake/debian), whose
# first entry is SOURCE_PACKAGE's (the package both are made from; default
# PACKAGE).
check_package_docs() {
    local doc=$1 source=$2 package=$3 source_package=${4:-$3}
    [ "$(basename "$doc")" = "$package" ] || fail "the documents are in $doc, not in a folder named $package"
    cmp "$source/copyright" "$doc/copyright" || fail "$doc/copyright is not cmake/debian/copyright"
    head -n 1 "$doc/copyright" |
        grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        fail "$doc/copyright does not open with the machine-readable format line"
    grep -qxF 'Copyright: 2026 the VELMORA LiDAR team' "$doc/copyright" ||
        fail "$doc/copyright does not name the VELMORA LiDAR team"
    grep -qxF 'License: Expat' "$doc/copyright" || fail "$doc/copyright does not name the MIT licence (Expat)"
    gzip -t "$doc/changelog.Debian.gz" || fail "$doc/changelog.Debian.gz is not a valid gzip file"
    gzip -dc "$doc/changelog.Debian.gz" | cmp - "$source/changelog" ||
        fail "$doc/changelog.Debian.gz is not cmake/debian/changelog"
    [[ $(head -n 1 "$source/changelog") == "$source_package ("* ]] ||
        fail "the changelog's first entry is not one of $source_package: $(head -n 1 "$source/changelog")"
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
