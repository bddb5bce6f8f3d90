#!/usr/bin/env bash
# Where a build's processor time goes: builds a tree as scripts/test.sh or scripts/fuzz.sh would,
# with every compile and link timed (scripts/cpu_log.sh, no compiler cache), and prints the
# processor time per target, compiles and links apart, the largest first.
#   scripts/build_profile.sh <build dir> -- <configure arguments...>
#       e.g. scripts/build_profile.sh build-prof -- -DKZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
#   scripts/build_profile.sh --fuzz <build dir> [-- <configure arguments...>]
#       the fuzz tree (cmake/fuzz) as scripts/fuzz.sh configures it: clang, KZ_FUZZ, KZ_UNITY
#   scripts/build_profile.sh --summary <log>    only the table of an earlier run's log
# KZ_PROFILE_TARGETS (names, space-separated) builds only those targets instead of all.
# The log is <build dir>/cpu.log: "<user s> <system s> <wall s> <output>" per command.
set -euo pipefail
cd "$(dirname "$0")/.."

summary() {
    awk 'NF >= 4 && $1 ~ /^[0-9.]+$/ {
        cpu = $1 + $2
        out = $4
        if (match(out, /CMakeFiles\/[^\/]+\.dir\//)) {
            key = "compile " substr(out, RSTART + 11, RLENGTH - 16)
        } else {
            n = split(out, parts, "/")
            key = "link    " parts[n]
        }
        time[key] += cpu
        count[key] += 1
        if (key ~ /^compile/) compiles += cpu; else links += cpu
        total += cpu
    }
    END {
        for (k in time) printf "%9.1f s %5d  %s\n", time[k], count[k], k | "sort -rn"
        close("sort -rn")
        printf "total %.0f s: compiles %.0f s, links %.0f s\n", total, compiles, links
    }' "$1"
}

if [[ ${1:-} == --summary ]]; then
    summary "$2"
    exit 0
fi
source_dir=.
tree_args=()
if [[ ${1:-} == --fuzz ]]; then
    shift
    source_dir=cmake/fuzz
    tree_args=(-DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DKZ_FUZZ=ON -DKZ_UNITY="${KZ_UNITY:-ON}")
fi
build_dir=${1:?give a build folder}
shift
[[ ${1:-} == -- ]] && shift
log=$PWD/$build_dir/cpu.log
mkdir -p "$build_dir"
rm -f "$log"
generator=()
if [[ ! -f $build_dir/CMakeCache.txt ]] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
cmake "${generator[@]}" -S "$source_dir" -B "$build_dir" "${tree_args[@]}" \
    "-DCMAKE_CXX_COMPILER_LAUNCHER=$PWD/scripts/cpu_log.sh" \
    "-DCMAKE_CXX_LINKER_LAUNCHER=$PWD/scripts/cpu_log.sh" "$@"
targets=()
for target in ${KZ_PROFILE_TARGETS:-}; do
    targets+=(--target "$target")
done
KZ_CPU_LOG=$log cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" "${targets[@]}"
summary "$log"
