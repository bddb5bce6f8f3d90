#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus: the tone
# engine's (kernel/engine/fuzz) and the driver's (kernel/driver/fuzz: every input that reaches it
# from outside, the MIDI parser and the device-message reassembly), the device proxy's
# (kernel/proxy/fuzz: every request a program or kernel client sends it), the registry file
# parser's (platform/registry/fuzz), the path rules of the programs' file calls
# (platform/files/fuzz), the module loader's read of a module file (platform/module/fuzz) and the
# runner's sound-file and MIDI-file inputs (tools/fuzz) and the application library's text
# conversions and version parser (applib/fuzz). A target is
# named after its seed folder: <module>/fuzz/corpus/foo is target foo_fuzz. All of them are built
# in one tree (build-fuzz/, from cmake/fuzz), so the module libraries they share are compiled
# once, and they run a few at a time. Fails when a target crashes (or a sanitizer reports an
# error); the input that did it is kept in the build folder as <target>-crash-....
#   scripts/fuzz.sh                      about 25 s per target
#   FUZZ_SECONDS=600 scripts/fuzz.sh     a longer run
#   scripts/fuzz.sh tunnel_fuzz          only the named targets
#   FUZZ_JOBS      build jobs (default: one per processor)
#   FUZZ_PARALLEL  targets run at once (default: one per processor)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
source scripts/build_env.sh

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-25}
jobs=${FUZZ_JOBS:-$(nproc)}
parallel=${FUZZ_PARALLEL:-$(nproc)}
wanted=("$@")

# Every target of every fuzz project: "<project folder> <target>", one a line.
targets=()
while read -r corpus; do
    folder=${corpus%/corpus/*}
    name=${corpus##*/}
    target=${name}_fuzz
    if ((${#wanted[@]})); then
        chosen=0
        for w in "${wanted[@]}"; do
            [[ $w == "$target" ]] && chosen=1
        done
        ((chosen)) || continue
    fi
    targets+=("$folder $target")
done < <(find . -mindepth 4 -maxdepth 6 -type d -path '*/fuzz/corpus/*' \
    -not -path './build*' -not -path './.*' | sed 's|^\./||' | sort)
if ((${#targets[@]} == 0)); then
    echo "fuzz: no target named ${wanted[*]}" >&2
    exit 2
fi

names=()
for entry in "${targets[@]}"; do
    names+=("${entry#* }")
done
cmake -S cmake/fuzz -B "$build_dir" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DKZ_FUZZ=ON \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
cmake --build "$build_dir" -j "$jobs" --target "${names[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
logs=$build_dir/logs
mkdir -p "$logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs one target on its seed corpus; new inputs go to a scratch corpus, the seed corpus in the
# tree stays as it is.
run_target() {
    local folder=$1 target=$2
    local binary work
    binary=$(find "$build_dir" -type f -name "$target" -perm -u+x | head -n 1)
    work=$scratch/$target
    mkdir -p "$work"
    "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -artifact_prefix="$(dirname "$binary")/${target}-" "$work" "$folder/corpus/${target%_fuzz}"
}

failed=()
declare -A running=()
finish_one() {
    local pid
    wait -n -p pid "${!running[@]}" && status=0 || status=$?
    local target=${running[$pid]}
    unset "running[$pid]"
    if ((status == 0)); then
        echo "== $target: no crash in ${seconds}s"
    else
        echo "== $target: FAILED (exit $status); the end of its output:" >&2
        tail -n 40 "$logs/$target.log" >&2
        failed+=("$target")
    fi
}
for entry in "${targets[@]}"; do
    while ((${#running[@]} >= parallel)); do
        finish_one
    done
    run_target ${entry} >"$logs/${entry#* }.log" 2>&1 &
    running[$!]=${entry#* }
done
while ((${#running[@]})); do
    finish_one
done
if ((${#failed[@]})); then
    echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]} (their output is in $logs/)" >&2
    exit 1
fi
echo "fuzz: no crashes (${#targets[@]} targets)"
