# Sourced by the build scripts and .ci/run.
#
# ensure_packages PACKAGE...: installs the named Debian packages that are
# missing (as root, with apt-get, one line printed per package; apt's own
# output is shown only when it fails), or prints the command that would and
# stops.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:"
        echo "  sudo apt-get update && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}"
        exit 1
    fi
    for pkg in "${missing[@]}"; do
        echo "Installing $pkg"
    done
    local log
    log=$(mktemp)
    # The package lists are refreshed once per shell.
    if ! { { [ -n "${ensure_packages_updated:-}" ] || apt-get update -q; } &&
           DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"; } </dev/null >"$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        echo "apt-get could not install ${missing[*]}"
        exit 1
    fi
    rm -f "$log"
    ensure_packages_updated=1
}

# clang_major: the major version of the clang on the PATH, or of the one the
# clang package would install; empty when neither can be told.
clang_major() {
    if command -v clang >/dev/null; then
        clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1
    else
        apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1
    fi
}

# ensure_clang_fuzzing: clang and the compiler runtime of its own version
# (libclang-rt-N-dev: libFuzzer and the sanitizer runtimes), whichever
# version the Debian release has.
ensure_clang_fuzzing() {
    if ! command -v clang >/dev/null && [ "$(id -u)" -eq 0 ]; then
        ensure_packages clang
    fi
    local major
    major=$(clang_major)
    if [ -z "$major" ]; then
        ensure_packages clang   # not root: prints the command and stops
        echo "Cannot tell the version of clang from: $(clang --version | head -n 1)"
        exit 1
    fi
    ensure_packages clang "libclang-rt-$major-dev"
}
