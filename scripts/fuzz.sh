#!/usr/bin/env bash
# Builds the tone engine's libFuzzer targets with clang and runs each one briefly on its seed
# corpus. Fails when a target crashes (or a sanitizer reports an error).
#   scripts/fuzz.sh            about 25 s per target
#   FUZZ_SECONDS=60 scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-25}
targets=(patch_stream_fuzz message_list_fuzz)
corpus_root=kernel/engine/fuzz/corpus

cmake -S kernel/engine/fuzz -B "$build_dir" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DKZ_FUZZ=ON
cmake --build "$build_dir" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in "${targets[@]}"; do
    name=${target%_fuzz}
    # New inputs go to a scratch corpus; the seed corpus in the tree stays as it is.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    echo "== $target: ${seconds}s"
    "$build_dir/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build_dir/${target}-" "$work" "$corpus_root/$name"
    rm -rf "$work"
    trap - EXIT
done
echo "fuzz: no crashes"
