#!/usr/bin/env bash
# Builds the package and runs its test suite with CTest. Installs what the build lacks first
# (scripts/deps.sh) and compiles through ccache when it is there (scripts/build_env.sh).
#   scripts/test.sh               plain build in build/
#   scripts/test.sh --sanitize    AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#                                 (all but the checks of the build itself, label build)
#   scripts/test.sh --tsan        ThreadSanitizer, in build-tsan/: the tests that run host threads
#                                 at once (label concurrent): the clock's and the files' real-time
#                                 and racing tests, the driver's real-time stream tests, and the
#                                 runner's jobs on the wall clock (tools/realtime, label realtime:
#                                 record, play, MIDI and removal; through the device manager's
#                                 services and through the ASIO driver), building only what
#                                 those run (kz_test_programs); KZ_TSAN_ALL=1 builds and runs
#                                 every module's tests (the lock-order check on every path, at
#                                 several times the cost)
#   scripts/test.sh --release     Release build (-O3), in build-release/
#   scripts/test.sh --full-sweep  only the allocation-failure sweep, failing every allocation of
#                                 each life of the driver (the suite fails every 7th); combines
#                                 with the modes above
# Other arguments go to ctest (e.g. -R UsbDevice or -L kernel/driver). CMAKE_BUILD_PARALLEL_LEVEL
# and CTEST_PARALLEL_LEVEL set the jobs (default: one per processor). The builds carry no debug
# information (the sanitizer builds: functions and lines, for their reports); KZ_DEBUG_INFO=full
# gives a debugger all of it. The test files compile below the tree's level (-O1 in the plain
# tree, -O0 under the address sanitizer); KZ_TEST_OPTIMIZATION=<flag> sets theirs (empty: the tree's).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
debug_info=${KZ_DEBUG_INFO:-none}
# A test that runs longer than this is taken for hung. The sanitizer builds run their sweeps
# several times slower. Every tree runs up to 16 cases in one process (KZ_TEST_CHUNK), the
# address sanitizer's 64: there a process costs 0.3 to 0.6 s of processor time before its first
# case and more in what each process sets up again (docs/ci.md has the figures).
timeout=600
cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_BUILD_BENCH=ON)
# The test files compile at a lower level than the code they test (KZ_TEST_OPTIMIZATION): they are
# GoogleTest's templates and set-up code that runs once, and the optimiser's time on them was
# most of the tests' compile time, far more than it saves their runs. The libraries keep the
# tree's level. -O1 here keeps GCC's flow warnings (maybe-uninitialized needs the optimiser) on
# the tests of the build that stops on them; docs/ci.md has the figures.
test_optimization=-O1
# The module libraries and the test files compile in batches (KZ_UNITY, KZ_UNITY_TESTS): most of
# a source's compile time is the headers it parses and the templates it instantiates, once per
# batch this way. KZ_UNITY=OFF compiles each source on its own, the tests' too.
unity=${KZ_UNITY:-ON}
ctest_args=()
build_target=()
for arg in "$@"; do
    case "$arg" in
        --sanitize)
            build_dir=build-asan
            debug_info=${KZ_DEBUG_INFO:-lines}
            # The checks of the build itself (label build) check no compiled code: the plain
            # run has them.
            cmake_args=(-DCMAKE_BUILD_TYPE=Debug -DKZ_SANITIZE=ON -DKZ_BUILD_BENCH=OFF
                "-DKZ_TEST_FOLDERS=" "-DKZ_TEST_FOLDERS_EXCLUDED=build" -DKZ_TEST_CHUNK=64)
            # Instrumented test files at -O1 cost two to three times what they cost at -O0; the
            # checks are the same at -O0 (nothing optimised away), and the suite's time is in the
            # libraries, which stay at -O1.
            test_optimization=-O0
            timeout=1800
            ;;
        --tsan)
            build_dir=build-tsan
            debug_info=${KZ_DEBUG_INFO:-lines}
            # Under virtual time one thread of the machine runs at a time, each hand-over a
            # synchronisation ThreadSanitizer sees: a suite run that way gives it no race to
            # find. Only the cases that run host threads at once (kz_module_tests' CONCURRENT,
            # label concurrent) are built and registered, and the runner's jobs on the wall
            # clock (tools/realtime), where the driver's, the machine's, the proxy's, the device
            # manager's and the ASIO driver's threads truly meet. docs/ci.md says why.
            # The tree builds only what those tests run (kz_test_programs): the test executables
            # of the modules with such cases and the runner, not the applet, the application
            # library or the modules no test of it loads.
            concurrent_only=ON
            build_target=(--target kz_test_programs)
            if [[ ${KZ_TSAN_ALL:-0} != 0 ]]; then
                concurrent_only=OFF
                build_target=()
            fi
            test_optimization=
            cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_TSAN=ON -DKZ_BUILD_BENCH=OFF
                "-DKZ_TEST_FOLDERS=" "-DKZ_TEST_FOLDERS_EXCLUDED=build"
                "-DKZ_TEST_CONCURRENT_ONLY=$concurrent_only")
            timeout=1800
            ;;
        --release)
            build_dir=build-release
            test_optimization=
            cmake_args=(-DCMAKE_BUILD_TYPE=Release -DKZ_BUILD_BENCH=ON)
            ;;
        --full-sweep)
            export KZ_SWEEP_STRIDE=1
            ctest_args+=(-R AllocationFailureSweep)
            ;;
        *) ctest_args+=("$arg") ;;
    esac
done

scripts/deps.sh test
source scripts/build_env.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# Ninja where it is installed (scripts/deps.sh installs it): it starts fewer processes than make,
# and each process start is dear on a virtual machine. A build tree keeps the generator it was
# made with.
generator=()
if [[ ! -f $build_dir/CMakeCache.txt ]] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
cmake "${generator[@]}" -S . -B "$build_dir" -DKZ_BUILD_TESTS=ON "${cmake_args[@]}" \
    -DKZ_UNITY="$unity" -DKZ_UNITY_TESTS="$unity" -DKZ_DEBUG_INFO="$debug_info" \
    "-DKZ_TEST_OPTIMIZATION=${KZ_TEST_OPTIMIZATION-$test_optimization}" \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
cmake --build "$build_dir" -j "$jobs" "${build_target[@]}"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# Leaks a library outside the project keeps on purpose (see the file); ours all fail their test.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Known races that are not to be fixed now go in the suppression file, one line each with the
# reason (see the file). Any other race fails its test.
export TSAN_OPTIONS=${TSAN_OPTIONS:-suppressions=$PWD/scripts/tsan.supp:second_deadlock_stack=1}
ctest --test-dir "$build_dir" -j "${CTEST_PARALLEL_LEVEL:-$jobs}" --output-on-failure \
    --timeout "$timeout" "${ctest_args[@]}"
