#!/usr/bin/env bash
# CI job "a new machine": the README's opening commands, exactly as written,
# each in a minimal Debian root of its own (debootstrap --variant=minbase,
# from the mirror this machine's apt uses) holding a clean clone of the
# commit under test, as a new user with nothing installed would run them.
# The sample's conversion must equal examples/; the Install section, the
# pkg-config example and the Debian packages' commands run the same way, in a
# third root. A command that needs a package it does not install fails the
# job.
#
# bash .ci/bare-machine.sh [WORK_DIR [STEP...]]   (as root)
#   WORK_DIR  default build/bare-machine
#   STEP      convert, test, install (default: all three, in this order)
#
# The minimal root is kept as WORK_DIR/minbase-SUITE.tar between local runs
# (delete it to make a new one); each command gets a fresh copy of it.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
work=${1:-$source_dir/build/bare-machine}
steps=" ${*:2} "
[ "$steps" != "  " ] || steps=" convert test install "
wanted() { [[ $steps == *" $1 "* ]]; }
suite=bookworm
. scripts/ensure-packages.sh

[ "$(id -u)" -eq 0 ] || { echo "bare-machine: needs root (debootstrap, chroot, mount)"; exit 1; }
ensure_packages debootstrap git

# apt_mirror SUITE: the first archive this machine's apt sources name for
# SUITE itself (not SUITE-updates or SUITE-security), in either the one-line
# format (sources.list, *.list) or the deb822 one (*.sources).
apt_mirror() {
    local suite=$1 file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        awk -v suite="$suite" '{ sub(/\[[^]]*\]/, "") } $1 == "deb" && $3 == suite { print $2; exit }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v suite="$suite" '
            function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && uris != "")
                                   { split(uris, u, " "); print u[1]; found = 1; exit } types = suites = uris = "" }
            /^[ \t]*$/ { flush(); next }
            /^#/ { next }
            tolower($1) == "types:" { $1 = ""; types = $0 }
            tolower($1) == "suites:" { $1 = ""; suites = $0 }
            tolower($1) == "uris:" { $1 = ""; uris = $0; sub(/^ +/, "", uris) }
            END { if (!found) flush() }' "$file"
    done
}
mirror=$(apt_mirror "$suite" | head -n 1)
[ -n "$mirror" ] || { echo "bare-machine: no archive for $suite in this machine's apt sources"; exit 1; }

mkdir -p "$work"
tarball=$work/minbase-$suite.tar
roots=$work/roots
# Whatever an earlier run left mounted there first, then the roots themselves.
# unmount_under DIR: every mount at or below DIR, the deepest first.
unmount_under() {
    local dir
    dir=$(realpath -m "$1")
    awk -v dir="$dir" '{ gsub(/\\040/, " ", $2) } $2 == dir || index($2, dir "/") == 1 { print $2 }' /proc/self/mounts |
        sort -r | while IFS= read -r mnt; do
            umount "$mnt" 2>/dev/null || umount -l "$mnt"
        done
}
# stop_in DIR: ends the processes this job started in the roots under DIR
# (an interrupted run's compilers and apt), found by their root folder.
stop_in() {
    local dir pid proc tries
    dir=$(realpath -m "$1")
    for tries in 1 2 3 4 5 6 7 8 9 10; do
        pid=()
        for proc in /proc/[0-9]*; do
            case $(readlink "$proc/root" 2>/dev/null) in
            "$dir" | "$dir"/*) pid+=("${proc#/proc/}") ;;
            esac
        done
        [ ${#pid[@]} -eq 0 ] && return 0
        kill -KILL "${pid[@]}" 2>/dev/null || true
        sleep 1
    done
}
# remove_root DIR: ends what runs in DIR, unmounts what is mounted under DIR and removes it; never
# crosses into a file system still mounted there (this machine's /dev).
remove_root() {
    stop_in "$1"
    unmount_under "$1"
    rm -rf --one-file-system "$1"
}
cleanup() {
    remove_root "$roots"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cleanup

started=$SECONDS
if [ ! -s "$tarball" ]; then
    echo "bare-machine: debootstrap --variant=minbase $suite from $mirror"
    rm -rf "$work/debootstrap"
    if ! debootstrap --variant=minbase "$suite" "$work/debootstrap" "$mirror" >"$work/debootstrap.log" 2>&1; then
        tail -n 30 "$work/debootstrap.log"
        [ -f "$work/debootstrap/debootstrap/debootstrap.log" ] && tail -n 30 "$work/debootstrap/debootstrap/debootstrap.log"
        echo "bare-machine: debootstrap failed"
        exit 1
    fi
    # Without the downloaded packages: a new machine has none in its cache.
    rm -rf "$work/debootstrap/var/cache/apt/archives/"*.deb
    tar -C "$work/debootstrap" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
    rm -rf "$work/debootstrap"
fi
echo "bare-machine: minimal $suite root ready after $((SECONDS - started)) s"

# The commit under test, cloned: uncommitted and ignored files stay out.
commit=$(git rev-parse HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "bare-machine: uncommitted changes are not part of the test; testing commit $commit"

# The README's opening block: the commands a new user runs first.
mapfile -t commands < <(awk '/^```/ { if (inside) exit; inside = 1; next } inside { print }' README.md)
[ ${#commands[@]} -eq 2 ] || { echo "bare-machine: the README opens with ${#commands[@]} commands, expected 2"; exit 1; }

# new_root NAME: sets root to a fresh minimal root with a clone of the
# commit in /root/velmora-lidar-utilities, /proc, /sys and /dev mounted and
# this machine's name servers.
new_root() {
    root=$roots/$1
    mkdir -p "$root"
    tar -C "$root" -xf "$tarball"
    git clone --quiet --no-checkout "$source_dir" "$root/root/velmora-lidar-utilities"
    git -C "$root/root/velmora-lidar-utilities" -c advice.detachedHead=false checkout --quiet --detach "$commit"
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc"
    mount -t sysfs -o ro sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
}

# in_root ROOT LOG COMMAND: runs COMMAND with bash as root's login would, in
# the clone, without standard input; its output goes to LOG.
in_root() {
    local root=$1 log=$2 command=$3
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        TERM=dumb /bin/bash -c "cd /root/velmora-lidar-utilities && $command" </dev/null >"$log" 2>&1
}

# run_step ROOT NAME COMMAND: in_root, timed, its log shown when it fails.
run_step() {
    local root=$1 name=$2 command=$3 status=0 begun=$SECONDS
    echo "bare-machine: [$name] $command"
    # In the background, so that a signal to this job is handled at once.
    in_root "$root" "$work/$name.log" "$command" &
    wait $! || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$work/$name.log"
        echo "bare-machine: FAIL: [$name] '$command' exited with status $status on a new machine (log: $work/$name.log)"
        exit 1
    fi
    echo "bare-machine: [$name] done in $((SECONDS - begun)) s"
}

# 1. The sample conversion, its output compared with the committed one.
if wanted convert; then
    new_root convert
    run_step "$root" convert-sample "${commands[0]}"
    cmp "$root/root/velmora-lidar-utilities/build/converter/flights.asc" examples/flights_type2.asc ||
        { echo "bare-machine: FAIL: the sample's output differs from examples/flights_type2.asc"; exit 1; }
    grep -qxF "$(head -n 3 examples/flights_type2.asc | tail -n 1)" "$work/convert-sample.log" ||
        { echo "bare-machine: FAIL: the first command did not show the output's first lines"; exit 1; }
    remove_root "$root"
fi

# 2. The test command.
if wanted test; then
    new_root test
    run_step "$root" test "${commands[1]}"
    remove_root "$root"
fi

# 3. The Install section, the pkg-config example on the installed library,
# and the Debian packages made, installed and the man page shown; each line
# as written.
. tests/support/readme_blocks.sh
. tests/packaging/common.sh
step=0
# run_block SECTION N: the lines of the section's Nth block, one step each;
# sets last_log to the last one's log.
run_block() {
    local line lines=0
    while IFS= read -r line; do
        step=$((step + 1))
        lines=$((lines + 1))
        run_step "$root" "install-$step" "$line"
    done < <(readme_block README.md "$1" "$2")
    [ "$lines" -gt 0 ] || { echo "bare-machine: FAIL: no block $2 under $1 in the README"; exit 1; }
    last_log=$work/install-$step.log
}
if wanted install; then
    new_root install
    run_block Install 1
    [ -x "$root/usr/local/bin/Selvaront" ] && [ -x "$root/root/.local/bin/velmora-las" ] ||
        { echo "bare-machine: FAIL: the Install section installed no programs"; exit 1; }
    run_block "Use the library" 3
    write_consumer_expected "$work/consumer.expected"
    diff -u "$work/consumer.expected" "$last_log" ||
        { echo "bare-machine: FAIL: the pkg-config example printed something else"; exit 1; }
    run_block "Debian packages" 1
    for package in velmora-lidar-utilities velmora-lidar-utilities-dev; do
        chroot "$root" dpkg-query -W -f='${Status}\n' "$package" | grep -qx 'install ok installed' ||
            { echo "bare-machine: FAIL: the Debian packages' commands did not install $package"; exit 1; }
    done
    grep -qx 'FILE FORMAT' "$last_log" || { echo "bare-machine: FAIL: man Selvaront showed no man page"; exit 1; }
    remove_root "$root"
fi
echo "bare-machine: passed on a new $suite machine (${steps# }), $((SECONDS - started)) s in all"
