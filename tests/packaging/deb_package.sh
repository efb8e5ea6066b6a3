#!/usr/bin/env bash
# deb_package.sh BUILD_DIR WORK_DIR VERSION EXAMPLES_DIR LAS_SAMPLE PACKAGE RELEASE DEBIAN_SOURCE
#                CONSUMER_SOURCE LIBDIR GENERATOR BUILD_TYPE README
# Makes the Debian packages PACKAGE (the programs, their man pages) and
# PACKAGE-dev (headers, library, CMake package, pkg-config file), version
# VERSION-RELEASE, with CPack (into WORK_DIR/out, where the lintian test finds
# them), checks their metadata and exact contents (each with its copyright
# file and changelog), installs both with dpkg into a scratch root (as root;
# otherwise unpacks them with dpkg-deb), converts the sample with the packaged
# Selvaront, checks and updates a LAS sample with the packaged velmora-las,
# builds the README's example program against the packaged library (CMake
# and pkg-config, as tests/packaging/consumer.sh does for an install), and
# removes the packages again. The machine's own package database is never
# written. The archive `cpack -G TGZ` makes holds the same files under
# PACKAGE-VERSION-Linux/, without a usr/ level.
set -euo pipefail
build=$1 work=$2 version=$3 examples=$4 las_sample=$5 package=$6 release=$7 debian=$8
consumer=$9 libdir=${10} generator=${11} build_type=${12} readme=${13}
dev_package=$package-dev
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
archive=$work/archive/$package-$version-Linux.tar.gz
[ -f "$archive" ] || fail "no $package-$version-Linux.tar.gz; cpack -G TGZ made: $(ls "$work/archive")"
arch=$(dpkg --print-architecture)
deb=$work/out/${package}_$version-${release}_$arch.deb
dev_deb=$work/out/${dev_package}_$version-${release}_$arch.deb
[ -f "$deb" ] && [ -f "$dev_deb" ] || fail "no $(basename "$deb") and $(basename "$dev_deb"); cpack made: $(ls "$work/out")"
[ "$(cd "$work/out" && ls ./*.deb | wc -l)" -eq 2 ] || fail "cpack made other packages: $(ls "$work/out")"

# expect_field DEB FIELD VALUE
expect_field() {
    [ "$(dpkg-deb -f "$1" "$2")" = "$3" ] || fail "$(basename "$1"): $2 is '$(dpkg-deb -f "$1" "$2")', expected '$3'"
}
# expect_description DEB SYNOPSIS PHRASE...: the synopsis line, then a long
# text that holds each phrase.
expect_description() {
    local deb=$1 synopsis=$2 description phrase
    shift 2
    description=$(dpkg-deb -f "$deb" Description)
    [ "$(head -n 1 <<<"$description")" = "$synopsis" ] ||
        fail "$(basename "$deb"): unexpected Description synopsis: $description"
    for phrase in "$@"; do
        grep -qF "$phrase" <<<"$(tail -n +2 <<<"$description")" ||
            fail "$(basename "$deb"): the Description has no '$phrase': $description"
    done
}
for d in "$deb" "$dev_deb"; do
    expect_field "$d" Version "$version-$release"
    expect_field "$d" Architecture "$arch"
    expect_field "$d" Maintainer "VELMORA Survey Software <lidar@velmora.example>"
    expect_field "$d" Priority optional
done
expect_field "$deb" Package "$package"
expect_field "$deb" Section science
expect_description "$deb" "LiDAR trajectory converter Selvaront and LAS checker velmora-las" \
    'Selvaront turns binary flight-trajectory files' 'velmora-las shows how LAS files' "are in $dev_package."
expect_field "$dev_deb" Package "$dev_package"
expect_field "$dev_deb" Section libdevel
expect_description "$dev_deb" "VELMORA LiDAR library: headers, static library, CMake and pkg-config files" \
    'find_package(VELMORA_LiDAR)' 'VELMORA::VELMORA_LiDAR'
# A static library and text files: nothing to depend on.
expect_field "$dev_deb" Depends ""

# The programs' Depends comes from dpkg-shlibdeps: the C and C++ runtimes
# only (and the sanitizer runtimes in a sanitizer build).
depends=$(dpkg-deb -f "$deb" Depends)
[ -n "$depends" ] || fail "empty Depends: dpkg-shlibdeps did not run"
IFS=',' read -r -a entries <<<"$depends"
needed=()
for entry in "${entries[@]}"; do
    [[ $entry =~ ^\ *(libc6|libgcc-s1|libstdc\+\+6|libasan[0-9]+|libubsan[0-9]+)(\ \(\>=\ [^\)]+\))?$ ]] ||
        fail "unexpected dependency '$entry' in Depends: $depends"
    needed+=("${BASH_REMATCH[1]}")
done

# Exactly these files, each in one package. The headers are the library's
# public set (VELMORA_LIDAR_HEADERS); the decoder's own headers stay private.
headers=$(sed -n '/^set(VELMORA_LIDAR_HEADERS/,/)/p' "$(dirname "$0")/../../library/CMakeLists.txt" |
    grep -o 'VELMORA_LiDAR[A-Za-z0-9_]*\.h' | sed 's|^|./usr/include/|')
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
contents "$deb" >"$work/contents"
sort >"$work/expected" <<EOT
./usr/bin/Selvaront
./usr/bin/velmora-las
./usr/bin/velmora-traj
./usr/share/man/man1/Selvaront.1.gz
./usr/share/man/man1/velmora-las.1.gz
./usr/share/man/man1/velmora-traj.1.gz
./usr/share/doc/$package/copyright
./usr/share/doc/$package/changelog.Debian.gz
EOT
diff -u "$work/expected" "$work/contents" || fail "$(basename "$deb") holds other files than the list above"
contents "$dev_deb" | sed 's/VELMORA_LiDARTargets-[a-z]*\.cmake$/VELMORA_LiDARTargets-CONFIG.cmake/' >"$work/dev_contents"
sort >"$work/dev_expected" <<EOT
$headers
./usr/$libdir/libVELMORA_LiDAR.a
./usr/$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARConfig.cmake
./usr/$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARConfigVersion.cmake
./usr/$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARTargets.cmake
./usr/$libdir/cmake/VELMORA_LiDAR/VELMORA_LiDARTargets-CONFIG.cmake
./usr/$libdir/pkgconfig/VELMORA_LiDAR.pc
./usr/share/doc/$dev_package/copyright
./usr/share/doc/$dev_package/changelog.Debian.gz
EOT
diff -u "$work/dev_expected" "$work/dev_contents" || fail "$(basename "$dev_deb") holds other files than the list above"

# The archive: both packages' files under one folder, bin/ include/ lib/
# share/ at its top.
tar -tzf "$archive" | grep -v '/$' | sort >"$work/archive_contents"
sort "$work/contents" "$work/dev_contents" | sed "s|^\./usr/|$package-$version-Linux/|" >"$work/archive_expected"
sed -i 's/VELMORA_LiDARTargets-[a-z]*\.cmake$/VELMORA_LiDARTargets-CONFIG.cmake/' "$work/archive_contents"
diff -u "$work/archive_expected" "$work/archive_contents" || fail "the archive holds other files than the two packages"
[ "$(tar -tzf "$archive" | cut -d / -f 1 | sort -u)" = "$package-$version-Linux" ] ||
    fail "the archive does not unpack to one folder $package-$version-Linux: $(tar -tzf "$archive" | cut -d / -f 1 | sort -u)"
[ "$(tar -tzf "$archive" | cut -d / -f 2 | grep . | sort -u | paste -sd ' ')" = "bin include lib share" ] ||
    fail "the archive's folder does not hold bin/ include/ lib/ share/: $(tar -tzf "$archive" | cut -d / -f 1,2 | sort -u)"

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
    dpkg --root="$root" --log=/dev/null --install "$deb" "$dev_deb" >"$work/dpkg.log" 2>&1 ||
        fail "dpkg --install failed: $(cat "$work/dpkg.log")"
    for pkg in "$package" "$dev_package"; do
        dpkg --root="$root" -s "$pkg" | grep -qx 'Status: install ok installed' ||
            fail "dpkg does not list $pkg as installed"
    done
    how="installed with dpkg"
else
    echo "not root: unpacking with dpkg-deb -x instead of installing with dpkg"
    dpkg-deb -x "$deb" "$root"
    dpkg-deb -x "$dev_deb" "$root"
    how="unpacked"
fi
check_package_docs "$root/usr/share/doc/$package" "$debian" "$package"
check_package_docs "$root/usr/share/doc/$dev_package" "$debian" "$dev_package" "$package"
# The changelog's first entry is this version of the packages.
changelog_version=$(dpkg-parsechangelog -l "$debian/changelog" -S Version)
[ "$changelog_version" = "$version-$release" ] ||
    fail "the changelog's first entry is version $changelog_version, the packages $version-$release"
convert_sample "$root/usr/bin/Selvaront" "$examples" "$work/run"
check_velmora_las "$root/usr/bin/velmora-las" "$version" "$las_sample" "$work/las"
# The development package: the README's example program built against it
# through find_package and through pkg-config.
status=0
bash "$(dirname "$0")/consumer.sh" "$root/usr" "$consumer" "$work/consumer" "$libdir" "$generator" "$build_type" \
    "$readme" >"$work/consumer.log" 2>&1 || status=$?
case $status in
0) used="the README's example builds against $dev_package" ;;
77) used="the example against $dev_package skipped: $(cat "$work/consumer.log")" ;;
*) fail "building the README's example against $dev_package failed: $(cat "$work/consumer.log")" ;;
esac

if [ "$(id -u)" -eq 0 ]; then
    dpkg --root="$root" --log=/dev/null --remove "$package" "$dev_package" >>"$work/dpkg.log" 2>&1 ||
        fail "dpkg --remove failed: $(cat "$work/dpkg.log")"
    for path in usr/bin/Selvaront usr/bin/velmora-las usr/share/man/man1/velmora-las.1.gz \
        "usr/share/doc/$package/copyright" usr/include/VELMORA_LiDAR.h "usr/$libdir/libVELMORA_LiDAR.a" \
        "usr/share/doc/$dev_package/copyright"; do
        [ ! -e "$root/$path" ] || fail "dpkg --remove left $path behind"
    done
fi
echo "$(basename "$deb") and $(basename "$dev_deb"): metadata and files checked, $how; the packaged Selvaront" \
    "converts the sample, velmora-las updates a LAS file; $used"
