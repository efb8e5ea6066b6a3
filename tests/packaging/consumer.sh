#!/usr/bin/env bash
# consumer.sh PREFIX CONSUMER_SOURCE WORK_DIR LIBDIR GENERATOR BUILD_TYPE README
# Builds tests/consumer against the library installed in PREFIX (by the
# install test), once through find_package and once through pkg-config, and
# runs both programs. Its main.cpp is the README's example program. The compiler and its flags come from CXX, CXXFLAGS and
# LDFLAGS, so that a sanitizer build links its consumer the same way.
set -euo pipefail
prefix=$1 source=$2 work=$3 libdir=$4 generator=$5 build_type=$6 readme=$7
. "$(dirname "$0")/common.sh"
skip_without pkg-config pkgconf
[ -f "$prefix/$libdir/libVELMORA_LiDAR.a" ] || fail "nothing installed in $prefix"

rm -rf "$work"
mkdir -p "$work"
sed -n '/^```cpp$/,/^```$/p' "$readme" | sed '1d;$d' >"$work/readme_example.cpp"
grep -v '^//' "$source/main.cpp" | diff -u "$work/readme_example.cpp" - ||
    fail "tests/consumer/main.cpp and the README's example program differ"
write_consumer_expected "$work/expected"

# find_package(VELMORA_LiDAR) and target_link_libraries(VELMORA::VELMORA_LiDAR).
"${CMAKE:-cmake}" -S "$source" -B "$work/cmake" -G "$generator" \
    -DCMAKE_BUILD_TYPE="$build_type" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 ||
    fail "configuring the consumer failed: $(cat "$work/configure.log")"
grep -q "Found VELMORA_LiDAR 1.0.0 in $prefix/$libdir/cmake/VELMORA_LiDAR" "$work/configure.log" ||
    fail "find_package found no VELMORA_LiDAR 1.0.0 in the prefix: $(cat "$work/configure.log")"
"${CMAKE:-cmake}" --build "$work/cmake" >"$work/build.log" 2>&1 ||
    fail "building the consumer failed: $(cat "$work/build.log")"
"$work/cmake/consumer" >"$work/cmake.out" || fail "the consumer exited with status $?"
diff -u "$work/expected" "$work/cmake.out" || fail "the CMake consumer printed something else"

# pkg-config --cflags --libs VELMORA_LiDAR
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[ "$(pkg-config --modversion VELMORA_LiDAR)" = 1.0.0 ] || fail "pkg-config reports another version"
read -r -a flags <<<"$(pkg-config --cflags --libs VELMORA_LiDAR)"
read -r -a cxxflags <<<"${CXXFLAGS:-}"
read -r -a ldflags <<<"${LDFLAGS:-}"
"${CXX:-c++}" -std=c++20 -Wall -Wextra -Wpedantic -Werror "${cxxflags[@]}" \
    "$source/main.cpp" -o "$work/pc_consumer" "${flags[@]}" "${ldflags[@]}" ||
    fail "compiling the consumer with pkg-config flags (${flags[*]}) failed"
"$work/pc_consumer" >"$work/pc.out" || fail "the pkg-config consumer exited with status $?"
diff -u "$work/expected" "$work/pc.out" || fail "the pkg-config consumer printed something else"
echo "the consumer builds and runs through find_package and through pkg-config"
