#!/usr/bin/env bash
# subdirectory.sh SOURCE_ROOT PARENT_SOURCE WORK_DIR GENERATOR BUILD_TYPE
# Configures tests/subproject, a parent project that adds the source tree with
# add_subdirectory, checks that it registers none of our tests, builds its
# program against VELMORA::VELMORA_LiDAR and runs it. Its install then holds
# none of our files; with VELMORA_INSTALL=ON it holds the library's, and with
# VELMORA_BUILD_PROGRAMS=ON as well, the programs and their man pages. The
# compiler and its flags come from CXX, CXXFLAGS and LDFLAGS, as for the
# install consumer.
set -euo pipefail
root=$1 source=$2 work=$3 generator=$4 build_type=$5
. "$(dirname "$0")/common.sh"

rm -rf "$work"
mkdir -p "$work"
build=$work/build

# configure NAME [-DVAR=VALUE...]: (re)configures the parent project.
configure() {
    local name=$1
    shift
    "${CMAKE:-cmake}" -S "$source" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE="$build_type" \
        -DCMAKE_INSTALL_LIBDIR=lib -DVELMORA_SOURCE_DIR="$root" "$@" >"$work/configure-$name.log" 2>&1 ||
        fail "configuring the parent project ($name) failed: $(cat "$work/configure-$name.log")"
    "${CMAKE:-cmake}" --build "$build" >"$work/build-$name.log" 2>&1 ||
        fail "building the parent project ($name) failed: $(cat "$work/build-$name.log")"
}

# install_parent NAME: installs the parent project's build into $work/NAME
# and lists the files there in $work/NAME.txt.
install_parent() {
    local name=$1
    "${CMAKE:-cmake}" --install "$build" --prefix "$work/$name" >"$work/install-$name.log" 2>&1 ||
        fail "cmake --install ($name) failed: $(cat "$work/install-$name.log")"
    mkdir -p "$work/$name"
    (cd "$work/$name" && find . ! -type d | sort) >"$work/$name.txt"
}

# expect_installed NAME FILE...: each file is in the install NAME.
expect_installed() {
    local name=$1 file
    shift
    for file in "$@"; do
        grep -qx "./$file" "$work/$name.txt" ||
            fail "$name: $file not installed; installed: $(tr '\n' ' ' <"$work/$name.txt")"
    done
}

# expect_not_installed NAME PATTERN: no installed file matches the pattern.
expect_not_installed() {
    if grep -E "$2" "$work/$1.txt" >"$work/unexpected"; then
        fail "$1: installed $(tr '\n' ' ' <"$work/unexpected")"
    fi
}

configure default
(cd "$build" && "${CTEST:-ctest}" -N) >"$work/tests.txt" ||
    fail "ctest -N failed in the parent project"
grep -qx 'Total Tests: 0' "$work/tests.txt" ||
    fail "the parent project got tests: $(cat "$work/tests.txt")"
"$build/consumer" >"$work/consumer.out" || fail "the parent's program exited with status $?"
write_consumer_expected "$work/expected"
diff -u "$work/expected" "$work/consumer.out" || fail "the parent's program printed something else"

install_parent by-default
[ ! -s "$work/by-default.txt" ] ||
    fail "the parent project installs our files without asking: $(tr '\n' ' ' <"$work/by-default.txt")"

library_files=(include/VELMORA_LiDAR.h include/VELMORA_LiDAR_laz.h lib/libVELMORA_LiDAR.a lib/pkgconfig/VELMORA_LiDAR.pc
    lib/cmake/VELMORA_LiDAR/VELMORA_LiDARConfig.cmake
    lib/cmake/VELMORA_LiDAR/VELMORA_LiDARConfigVersion.cmake
    lib/cmake/VELMORA_LiDAR/VELMORA_LiDARTargets.cmake)
configure library -DVELMORA_INSTALL=ON
install_parent library
expect_installed library "${library_files[@]}"
expect_not_installed library '^\./(bin|share/man)/'

configure programs -DVELMORA_INSTALL=ON -DVELMORA_BUILD_PROGRAMS=ON
install_parent programs
expect_installed programs "${library_files[@]}" bin/Selvaront bin/velmora-las bin/velmora-traj \
    share/man/man1/Selvaront.1.gz share/man/man1/velmora-las.1.gz share/man/man1/velmora-traj.1.gz

echo "a parent project builds against VELMORA::VELMORA_LiDAR through add_subdirectory, without our tests;" \
    "it installs none of our files unless it sets VELMORA_INSTALL, and the programs only with VELMORA_BUILD_PROGRAMS"
