#!/usr/bin/env bash
# install_tree.sh BUILD_DIR WORK_DIR LIBDIR EXAMPLES_DIR VERSION LAS_SAMPLE PACKAGE DEBIAN_SOURCE
# Installs the build into WORK_DIR/prefix with `cmake --install`, checks that
# exactly the expected files are there, converts the sample with the
# installed Selvaront, and checks and updates a LAS sample with the installed
# velmora-las. The copyright and changelog go to share/doc/PACKAGE and
# share/doc/PACKAGE-dev, as in the two Debian packages; the CMake package and
# the pkg-config file name the licence.
set -euo pipefail
build=$1 work=$2 libdir=$3 examples=$4 version=$5 las_sample=$6 package=$7 debian=$8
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
./bin/velmora-las
./bin/velmora-traj
./include/VELMORA_LiDAR.h
./include/VELMORA_LiDAR_contract.h
./include/VELMORA_LiDAR_files.h
./include/VELMORA_LiDAR_output.h
./include/VELMORA_LiDAR_refusal.h
./include/VELMORA_LiDAR_las_fields.h
./include/VELMORA_LiDAR_las_format.h
./include/VELMORA_LiDAR_las_read.h
./include/VELMORA_LiDAR_las_scan.h
./include/VELMORA_LiDAR_las_update.h
./include/VELMORA_LiDAR_las_vlrs.h
./include/VELMORA_LiDAR_las_crs.h
./include/VELMORA_LiDAR_las_extra_bytes.h
./include/VELMORA_LiDAR_las_footprint.h
./include/VELMORA_LiDAR_laz.h
./include/VELMORA_LiDAR_laz_chunks.h
./include/VELMORA_LiDAR_laz_scan.h
./include/VELMORA_LiDAR_laz_write.h
./include/VELMORA_LiDAR_sort.h
./include/VELMORA_LiDAR_trajectory.h
./include/VELMORA_LiDAR_trajectory_stats.h
./include/VELMORA_LiDAR_trajectory_coverage.h
./$libdir/libVELMORA_LiDAR.a
./$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARConfig.cmake
./$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARConfigVersion.cmake
./$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARTargets.cmake
./$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARTargets-CONFIG.cmake
./$libdir/pkgconfig/VELMORA_LiDAR.pc
./share/man/man1/Selvaront.1.gz
./share/man/man1/velmora-las.1.gz
./share/man/man1/velmora-traj.1.gz
./share/doc/$package/copyright
./share/doc/$package/changelog.Debian.gz
./share/doc/$package-dev/copyright
./share/doc/$package-dev/changelog.Debian.gz
EOT
diff -u "$work/expected" "$work/installed" || fail "installed files differ from the list above"
for program in Selvaront velmora-las velmora-traj; do
    [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
    gzip -t "$prefix/share/man/man1/$program.1.gz" || fail "the installed $program.1.gz is not a valid gzip file"
done

check_package_docs "$prefix/share/doc/$package" "$debian" "$package"
check_package_docs "$prefix/share/doc/$package-dev" "$debian" "$package-dev" "$package"
grep -qx 'License: MIT' "$prefix/$libdir/pkgconfig/VELMORA_LiDAR.pc" ||
    fail "VELMORA_LiDAR.pc has no 'License: MIT' line"
grep -qx '# SPDX-License-Identifier: MIT' "$prefix/$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARConfig.cmake" ||
    fail "VELMORA_LiDARConfig.cmake does not name the MIT licence"

convert_sample "$prefix/bin/Selvaront" "$examples" "$work/run"
check_velmora_las "$prefix/bin/velmora-las" "$version" "$las_sample" "$work/las"
echo "installed into $prefix; the installed Selvaront converts the sample, velmora-las updates a LAS file"
