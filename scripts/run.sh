#!/usr/bin/env bash
# Builds the runner and runs it on the simulated machine. Arguments are passed to the runner
# (try --help); paths in them are taken relative to the folder the script was started from,
# where the default outputs (out/) go too. Installs what the build lacks first (scripts/deps.sh).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh" run

build_dir=$root/build
# A first configure builds the runner alone: no tests, no benchmarks, so neither GoogleTest nor
# Google Benchmark is needed. scripts/test.sh turns both on in the same tree.
if [[ ! -f $build_dir/CMakeCache.txt ]]; then
    echo "run.sh: configuring $build_dir/" >&2
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_BUILD_TESTS=OFF \
        -DKZ_BUILD_BENCH=OFF >&2
fi
# The build's progress goes to standard error, so standard output is the runner's alone; an
# up-to-date build prints nothing.
cmake --build "$build_dir" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target kzrun |
    { grep -v -e 'Built target' -e 'Consolidate compiler generated' -e 'no work to do' || true; } >&2
exec "$build_dir/tools/kzrun" "$@"
