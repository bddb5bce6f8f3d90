#!/usr/bin/env bash
# What a fuzz target's process costs beyond fuzzing, per target of a built fuzz tree
# (scripts/fuzz.sh's build-fuzz/): the processor time (user + system) of a start that runs no
# input, and of a start that replays the target's seed corpus once and stops (-runs=0, as the
# final coverage replay does). Prints a line per target and the sums; the replay's own cost is
# the second figure less the first.
#   scripts/fuzz_costs.sh [build-fuzz] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build-fuzz}
shift || true
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT

# Processor seconds (user + system) of a command, its output discarded.
cpu_of() {
    local TIMEFORMAT="%U %S"
    { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.2f", $1 + $2 }'
}

printf '%-26s %8s %8s\n' target start replay
total_start=0
total_replay=0
while read -r corpus; do
    target=$(basename "$corpus")_fuzz
    if (($#)) && [[ " $* " != *" $target "* ]]; then
        continue
    fi
    binary=$(find "$build_dir" \( -type f -o -type l \) -name "$target" -perm -u+x | head -n 1)
    [[ -n $binary ]] || continue
    start=$(cpu_of "$binary" -runs=0 "$empty")
    replay=$(cpu_of "$binary" -runs=0 "$corpus")
    printf '%-26s %8s %8s\n' "$target" "$start" "$replay"
    total_start=$(awk -v a="$total_start" -v b="$start" 'BEGIN { print a + b }')
    total_replay=$(awk -v a="$total_replay" -v b="$replay" 'BEGIN { print a + b }')
done < <(find . -mindepth 4 -maxdepth 6 -type d -path '*/fuzz/corpus/*' \
    -not -path './build*' -not -path './.*' | sed 's|^\./||' | sort)
printf '%-26s %8s %8s\n' all "$total_start" "$total_replay"
