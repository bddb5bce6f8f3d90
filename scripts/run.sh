#!/usr/bin/env bash
# Builds the package and runs the command-line runner on the simulated machine.
# Arguments are passed to the runner (try --help); paths in them are taken relative to the
# folder the script was started from, where the default outputs (out/) go too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target kzrun >/dev/null
exec "$root/build/tools/kzrun" "$@"
