#!/usr/bin/env bash
# Installs the Debian packages the package needs and the machine lacks. scripts/run.sh,
# scripts/test.sh and .ci/run all call it before they configure.
#   scripts/deps.sh [run|test] [--dry-run]
#     run        what building the runner needs (the default is test: everything)
#     --dry-run  print what would be installed and how, change nothing
# As root it runs apt-get; otherwise it prints the command to run and fails, since nothing
# after it can build without the packages.
set -euo pipefail

# Everything a configure of the whole tree finds (also with tests and benchmarks off).
build_packages=(cmake g++ pkg-config libexpat1-dev libsndfile1-dev libcli11-dev
    libsamplerate0-dev libcairo2-dev libfftw3-dev fonts-dejavu-core)
# The test suite, the benchmarks and the fuzz targets (clang with libFuzzer, linked by lld), and
# the compiler cache the test and fuzz builds go through (scripts/build_env.sh), and Ninja, which
# they build with.
test_packages=(googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev lld
    ccache ninja-build)
# Wanted but not needed: the test builds link with mold when it is there (cmake/KzLinker.cmake), the
# fastest linker for their large test executables; without it they take lld, gold or ld. An archive
# that lacks it (or a user who cannot install it) leaves the build on the next one.
optional_test_packages=(mold)

purpose=test
dry_run=0
for arg in "$@"; do
    case "$arg" in
        run | test) purpose=$arg ;;
        --dry-run) dry_run=1 ;;
        *)
            echo "deps.sh: unknown argument '$arg' (expected run, test or --dry-run)" >&2
            exit 2
            ;;
    esac
done

need=("${build_packages[@]}")
optional=()
if [[ $purpose == test ]]; then
    need+=("${test_packages[@]}")
    optional+=("${optional_test_packages[@]}")
fi

if ! command -v dpkg-query >/dev/null; then
    echo "deps.sh: not a Debian system; make sure these (or your system's equivalents) are" \
        "installed: ${need[*]}" >&2
    exit 0
fi

# One query for all: a line "<package> <status>" for each package dpkg knows.
declare -A installed=()
while read -r pkg status; do
    [[ $status == "install ok installed" ]] && installed[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${need[@]}" "${optional[@]}" 2>/dev/null || true)
missing=()
for pkg in "${need[@]}"; do
    [[ -n ${installed[$pkg]:-} ]] || missing+=("$pkg")
done
missing_optional=()
for pkg in "${optional[@]}"; do
    [[ -n ${installed[$pkg]:-} ]] || missing_optional+=("$pkg")
done
if ((${#missing[@]} == 0 && ${#missing_optional[@]} == 0)); then
    exit 0
fi

install=(apt-get install -y -q "${missing[@]}")
install_optional=(apt-get install -y -q "${missing_optional[@]}")
if ((dry_run)); then
    echo "deps.sh: missing: ${missing[*]:-none}${missing_optional[*]:+ (wanted: ${missing_optional[*]})}"
    echo "deps.sh: would run: apt-get update -q${missing[*]:+ && ${install[*]}}${missing_optional[*]:+; ${install_optional[*]}}"
    exit 0
fi
if [[ $(id -u) != 0 ]]; then
    if ((${#missing[@]} == 0)); then
        echo "deps.sh: not installed (wanted, not needed): ${missing_optional[*]}" >&2
        exit 0
    fi
    echo "deps.sh: these packages are missing: ${missing[*]}" >&2
    echo "deps.sh: install them as root, then run this again:" >&2
    echo "    sudo apt-get update && sudo ${install[*]}" >&2
    exit 1
fi
echo "deps.sh: installing ${missing[*]} ${missing_optional[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
if ((${#missing[@]})); then
    "${install[@]}"
fi
if ((${#missing_optional[@]})) && ! "${install_optional[@]}"; then
    echo "deps.sh: could not install ${missing_optional[*]} (wanted, not needed); going on" >&2
fi
