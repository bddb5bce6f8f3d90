#!/usr/bin/env bash
# Measures a CI run: clones the repository's current commit into a scratch folder and runs
# .ci/run there on the chosen processors, then prints its wall time and its processor time
# (user + system of every process it ran), each step's (from .ci/run's own lines) and the load
# average before and after, since other work on the machine slows the wall time.
#   scripts/ci_time.sh                  on processors 0 and 1, with the machine's ccache
#   scripts/ci_time.sh --cold           with an empty compiler cache (a first run)
#   scripts/ci_time.sh --cores 0-3      on other processors (taskset's list)
#   scripts/ci_time.sh --keep           keep the clone and the run's log
#   scripts/ci_time.sh -- CMD...        time CMD in the clone instead of .ci/run
# Only committed work is measured (the clone is of HEAD). The run's output goes to a log in
# the scratch folder; its last lines are shown when it fails.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cores=0,1
cold=0
keep=0
command=(bash .ci/run)
while (($#)); do
    case "$1" in
        --cores) cores=$2; shift ;;
        --cold) cold=1 ;;
        --keep) keep=1 ;;
        --) shift; command=("$@"); break ;;
        *) echo "ci_time.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
    shift
done

scratch=$(mktemp -d /tmp/kz-ci-time.XXXXXX)
cleanup() { ((keep)) || rm -rf "$scratch"; }
trap cleanup EXIT
git clone --quiet "$repo" "$scratch/clone"
git -C "$scratch/clone" checkout --quiet "$(git -C "$repo" rev-parse HEAD)"
if ((cold)); then
    export CCACHE_DIR=$scratch/ccache
fi
log=$scratch/run.log
count=$(taskset -c "$cores" nproc)

echo "ci_time: $(git -C "$repo" rev-parse --short HEAD) on processors $cores ($count)," \
    "$( ((cold)) && echo "empty compiler cache" || echo "compiler cache ${CCACHE_DIR:-default}")"
echo "ci_time: load before: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
TIMEFORMAT="%R %U %S"
# taskset binds the run and everything it starts; nproc inside answers the bound count, so the
# scripts' default job counts follow it.
times=$( { time (cd "$scratch/clone" && taskset -c "$cores" "${command[@]}" >"$log" 2>&1) ; } 2>&1 ) ||
    status=$?
read -r wall user sys <<<"$(tail -n 1 <<<"$times")"
echo "ci_time: load after: $(cut -d' ' -f1-3 /proc/loadavg)"
grep '^ci: ' "$log" || true
awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN {
    printf "ci_time: wall %.0f s (%.1f min); processor %.0f s (%.1f min: user %.0f s, system %.0f s)\n",
        w, w / 60, u + s, (u + s) / 60, u, s }'
if ((status != 0)); then
    echo "ci_time: the run failed (exit $status); the end of its log ($log):" >&2
    tail -n 40 "$log" >&2
    keep=1
fi
exit "$status"
