#!/usr/bin/env bash
# install_tree.sh BUILD_DIR WORK_DIR LIBDIR EXAMPLES_DIR
# Installs the build into WORK_DIR/prefix with `cmake --install`, checks that
# exactly the expected files are there, and converts the sample with the
# installed program.
set -euo pipefail
build=$1 work=$2 libdir=$3 examples=$4
. "$(dirname "$0")/common.sh"

prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    fail "cmake --install failed: $(cat "$work/install.log")"

# The exported targets file has a per-configuration companion.
(cd "$prefix" && find . ! -type d | sort |
    sed 's/VELMORA_LiDARTargets-[a-z]*\.cmake$/VELMORA_LiDARTargets-CONFIG.cmake/') >"$work/installed"
sort >"$work/expected" <<EOT
./bin/Selvaront
./include/VELMORA_LiDAR.h
./$libdir/libVELMORA_LiDAR.a
./$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARConfig.cmake
./$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARConfigVersion.cmake
./$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARTargets.cmake
./$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARTargets-CONFIG.cmake
./$libdir/pkgconfig/VELMORA_LiDAR.pc
./share/man/man1/Selvaront.1.gz
EOT
diff -u "$work/expected" "$work/installed" || fail "installed files differ from the list above"
[ -x "$prefix/bin/Selvaront" ] || fail "bin/Selvaront is not executable"
gzip -t "$prefix/share/man/man1/Selvaront.1.gz" || fail "the installed man page is not a valid gzip file"

convert_sample "$prefix/bin/Selvaront" "$examples" "$work/run"
echo "installed into $prefix; the installed Selvaront converts the sample"
