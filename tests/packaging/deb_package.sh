#!/usr/bin/env bash
# deb_package.sh BUILD_DIR WORK_DIR VERSION EXAMPLES_DIR LAS_SAMPLE PACKAGE RELEASE DEBIAN_SOURCE
# Makes the Debian package PACKAGE, VERSION-RELEASE, with CPack (into
# WORK_DIR/out, where the lintian test finds it), checks its metadata and
# contents (the copyright file and changelog among them),
# installs it with dpkg into a scratch root (as root; otherwise unpacks it
# with dpkg-deb), converts the sample with the packaged Selvaront, checks and
# updates a LAS sample with the packaged velmora-las, and removes the package
# again. The machine's own package database is never written.
set -euo pipefail
build=$1 work=$2 version=$3 examples=$4 las_sample=$5 package=$6 release=$7 debian=$8
. "$(dirname "$0")/common.sh"
skip_without dpkg-deb dpkg
skip_without dpkg-shlibdeps dpkg-dev
skip_without file file

rm -rf "$work"
mkdir -p "$work"
"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
# The archive of the same files bears the package's name too.
"${CPACK:-cpack}" -G TGZ --config "$build/CPackConfig.cmake" -B "$work/archive" >>"$work/cpack.log" 2>&1 ||
    fail "cpack -G TGZ failed: $(cat "$work/cpack.log")"
[ -f "$work/archive/$package-$version-Linux.tar.gz" ] ||
    fail "no $package-$version-Linux.tar.gz; cpack -G TGZ made: $(ls "$work/archive")"
arch=$(dpkg --print-architecture)
deb=$work/out/${package}_$version-${release}_$arch.deb
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
    [ "$(field "$1")" = "$2" ] || fail "$1 is '$(field "$1")', expected '$2'"
}
expect_field Package "$package"
expect_field Version "$version-$release"
expect_field Architecture "$arch"
expect_field Maintainer "VELMORA Survey Software <lidar@velmora.example>"
expect_field Section science
expect_field Priority optional
description=$(field Description)
[ "$(head -n 1 <<<"$description")" = "LiDAR trajectory to ASCII converter and the VELMORA LiDAR library" ] ||
    fail "unexpected Description synopsis: $description"
grep -q 'Selvaront turns binary flight-trajectory files' <<<"$description" ||
    fail "the Description has no long text: $description"
grep -q 'velmora-las shows how LAS files' <<<"$description" ||
    fail "the Description does not mention velmora-las: $description"

# Depends comes from dpkg-shlibdeps: the C and C++ runtimes only (and the
# sanitizer runtimes in a sanitizer build).
depends=$(field Depends)
[ -n "$depends" ] || fail "empty Depends: dpkg-shlibdeps did not run"
IFS=',' read -r -a entries <<<"$depends"
needed=()
for entry in "${entries[@]}"; do
    [[ $entry =~ ^\ *(libc6|libgcc-s1|libstdc\+\+6|libasan[0-9]+|libubsan[0-9]+)(\ \(\>=\ [^\)]+\))?$ ]] ||
        fail "unexpected dependency '$entry' in Depends: $depends"
    needed+=("${BASH_REMATCH[1]}")
done

dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$work/contents"
for path in ./usr/bin/Selvaront ./usr/share/man/man1/Selvaront.1.gz \
    ./usr/bin/velmora-las ./usr/share/man/man1/velmora-las.1.gz ./usr/include/VELMORA_LiDAR.h \
    ./usr/include/VELMORA_LiDAR_las_scan.h ./usr/include/VELMORA_LiDAR_contract.h ./usr/include/VELMORA_LiDAR_laz.h \
    ./usr/include/VELMORA_LiDAR_laz_chunks.h ./usr/include/VELMORA_LiDAR_laz_scan.h \
    ./usr/lib/libVELMORA_LiDAR.a ./usr/lib/cmake/VELMORA_LiDAR/VELMORA_LiDARConfig.cmake \
    ./usr/lib/cmake/VELMORA_LiDAR/VELMORA_LiDARConfigVersion.cmake ./usr/lib/pkgconfig/VELMORA_LiDAR.pc \
    "./usr/share/doc/$package/copyright" "./usr/share/doc/$package/changelog.Debian.gz"; do
    grep -qxF "$path" "$work/contents" || fail "$path is not in the package: $(cat "$work/contents")"
done

root=$work/root
if [ "$(id -u)" -eq 0 ]; then
    # A scratch root whose package database holds this machine's entries for
    # the packages named in Depends, so that dpkg checks the dependencies
    # against the versions really installed here.
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    dpkg-query -s "${needed[@]}" >"$root/var/lib/dpkg/status" ||
        fail "a dependency is not installed on this machine: ${needed[*]}"
    for pkg in "${needed[@]}"; do
        : >"$root/var/lib/dpkg/info/$(dpkg-query -W -f='${binary:Package}' "$pkg").list"
    done
    dpkg --root="$root" --log=/dev/null --install "$deb" >"$work/dpkg.log" 2>&1 ||
        fail "dpkg --install failed: $(cat "$work/dpkg.log")"
    dpkg --root="$root" -s "$package" | grep -qx 'Status: install ok installed' ||
        fail "dpkg does not list $package as installed"
    how="installed with dpkg"
else
    echo "not root: unpacking with dpkg-deb -x instead of installing with dpkg"
    dpkg-deb -x "$deb" "$root"
    how="unpacked"
fi
check_package_docs "$root/usr/share/doc/$package" "$debian" "$package"
# The changelog's first entry is this version of the package.
changelog_version=$(dpkg-parsechangelog -l "$debian/changelog" -S Version)
[ "$changelog_version" = "$version-$release" ] ||
    fail "the changelog's first entry is version $changelog_version, the package $version-$release"
convert_sample "$root/usr/bin/Selvaront" "$examples" "$work/run"
check_velmora_las "$root/usr/bin/velmora-las" "$version" "$las_sample" "$work/las"

if [ "$(id -u)" -eq 0 ]; then
    dpkg --root="$root" --log=/dev/null --remove "$package" >>"$work/dpkg.log" 2>&1 ||
        fail "dpkg --remove failed: $(cat "$work/dpkg.log")"
    for path in usr/bin/Selvaront usr/bin/velmora-las usr/share/man/man1/velmora-las.1.gz \
        "usr/share/doc/$package/copyright"; do
        [ ! -e "$root/$path" ] || fail "dpkg --remove left $path behind"
    done
fi
echo "$(basename "$deb"): metadata checked, $how, the packaged Selvaront converts the sample, velmora-las updates a LAS file"
