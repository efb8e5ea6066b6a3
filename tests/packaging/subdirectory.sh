#!/usr/bin/env bash
# subdirectory.sh SOURCE_ROOT PARENT_SOURCE WORK_DIR GENERATOR BUILD_TYPE
# Configures tests/subproject, a parent project that adds the source tree with
# add_subdirectory, checks that it registers none of our tests, builds its
# program against VELMORA::VELMORA_LiDAR and runs it. The compiler and its
# flags come from CXX, CXXFLAGS and LDFLAGS, as for the install consumer.
set -euo pipefail
root=$1 source=$2 work=$3 generator=$4 build_type=$5
. "$(dirname "$0")/common.sh"

rm -rf "$work"
mkdir -p "$work"
"${CMAKE:-cmake}" -S "$source" -B "$work/build" -G "$generator" \
    -DCMAKE_BUILD_TYPE="$build_type" -DSELVARONT_SOURCE_DIR="$root" >"$work/configure.log" 2>&1 ||
    fail "configuring the parent project failed: $(cat "$work/configure.log")"
(cd "$work/build" && "${CTEST:-ctest}" -N) >"$work/tests.txt" ||
    fail "ctest -N failed in the parent project"
grep -qx 'Total Tests: 0' "$work/tests.txt" ||
    fail "the parent project got tests: $(cat "$work/tests.txt")"
"${CMAKE:-cmake}" --build "$work/build" --target consumer >"$work/build.log" 2>&1 ||
    fail "building the parent's program failed: $(cat "$work/build.log")"
"$work/build/consumer" >"$work/consumer.out" || fail "the parent's program exited with status $?"
write_consumer_expected "$work/expected"
diff -u "$work/expected" "$work/consumer.out" || fail "the parent's program printed something else"
echo "a parent project builds against VELMORA::VELMORA_LiDAR through add_subdirectory, without our tests"
