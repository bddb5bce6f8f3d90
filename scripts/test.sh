#!/usr/bin/env bash
# Builds the package and runs its whole test suite with CTest.
#   scripts/test.sh               plain build in build/
#   scripts/test.sh --sanitize    AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   scripts/test.sh --full-sweep  only the allocation-failure sweep, failing every allocation of
#                                 each life of the driver (the suite fails every 7th); combines
#                                 with --sanitize
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
ctest_args=()
for arg in "$@"; do
    case "$arg" in
        --sanitize)
            build_dir=build-asan
            cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DKZ_SANITIZE=ON -DKZ_BUILD_BENCH=OFF)
            ;;
        --full-sweep)
            export KZ_SWEEP_STRIDE=1
            ctest_args=(-R AllocationFailureSweep)
            ;;
        *)
            echo "usage: scripts/test.sh [--sanitize] [--full-sweep]" >&2
            exit 2
            ;;
    esac
done

jobs=$(nproc)
cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" -j "$jobs" --output-on-failure --timeout 600 "${ctest_args[@]}"
