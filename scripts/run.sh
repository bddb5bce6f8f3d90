#!/usr/bin/env bash
# Builds the package and runs the command-line runner on the simulated machine.
# Arguments are passed to the runner (try --help).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kzrun >/dev/null
exec build/tools/kzrun "$@"
