#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the tone engine's, the driver's MIDI parser, the
# registry file parser and the runner's sound-file input) and runs each one briefly on its seed
# corpus. Fails when a target crashes (or a sanitizer reports
# an error).
#   scripts/fuzz.sh            about 25 s per target
#   FUZZ_SECONDS=60 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build_root=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-25}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# run_targets SOURCE_DIR BUILD_DIR CORPUS_ROOT TARGET...: a target's seed corpus is
# CORPUS_ROOT/<target without _fuzz>.
run_targets() {
    local source=$1 build=$2 corpus_root=$3
    shift 3
    local targets=("$@")
    cmake -S "$source" -B "$build" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DKZ_FUZZ=ON
    cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
    for target in "${targets[@]}"; do
        local name=${target%_fuzz}
        # New inputs go to a scratch corpus; the seed corpus in the tree stays as it is.
        local work
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        echo "== $target: ${seconds}s"
        "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$build/${target}-" "$work" "$corpus_root/$name"
        rm -rf "$work"
        trap - EXIT
    done
}

run_targets kernel/engine/fuzz "$build_root" kernel/engine/fuzz/corpus \
    patch_stream_fuzz message_list_fuzz
run_targets kernel/driver/fuzz "$build_root-driver" kernel/driver/fuzz/corpus midi_parser_fuzz
run_targets platform/registry/fuzz "$build_root-registry" platform/registry/fuzz/corpus \
    registry_file_fuzz
run_targets tools/fuzz "$build_root-tools" tools/fuzz/corpus wav_read_fuzz
echo "fuzz: no crashes"
