#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus: the tone
# engine's (kernel/engine/fuzz: the patch stream, message lists, and the two-channel variants'
# paired run order against slot order) and the driver's (kernel/driver/fuzz: every input that reaches it
# from outside, the MIDI parser and the device-message reassembly), the device proxy's
# (kernel/proxy/fuzz: every request a program or kernel client sends it), the device manager's
# (devmgr/fuzz: the command clients and the kernel-message services reading what a driver could
# send them), the registry file parser's (platform/registry/fuzz), the path rules of the programs'
# file calls (platform/files/fuzz), the module loader's read of a module file
# (platform/module/fuzz), the runner's sound-file and MIDI-file inputs (tools/fuzz), the applet's
# MIDI preset and velocity-curve files (controlpanel/fuzz) and the
# application library's text conversions, version parser, string-table files and chunked
# documents (applib/fuzz). A target is named after its seed folder: <module>/fuzz/corpus/foo is
# target foo_fuzz. All of them are built in one tree (build-fuzz/, from cmake/fuzz), so the module
# libraries they share are compiled once, and they run a few at a time. The driver's, the tone
# engine's and the device manager's targets are one executable per project, linked once
# (kz_fuzz_bundle in cmake/KzFuzz.cmake), each target run by its own name (a link to it). Fails
# when a target crashes (or a sanitizer reports an error); the input that did it is kept beside
# the target's executable or link as <target>-crash-....
# Ends with a table: per target its executions, executions per second (of wall time, and of
# processor time: start-up included, every thread counted) and final coverage (the
# edges its whole corpus reaches, seeds and new inputs, in one process: the run's own count for a
# target run once, a replay of the corpus at the end for one run once per model or one that keeps
# state between inputs).
#   scripts/fuzz.sh                      about 25 s per target
#   FUZZ_SECONDS=600 scripts/fuzz.sh     a longer run
#   FUZZ_TOTAL_SECONDS=210 scripts/fuzz.sh
#                                        the run time of all the targets together, spread evenly
#                                        over them (CI's: a step that does not grow with the
#                                        targets), each at least FUZZ_MIN_SECONDS (default 3)
#   FUZZ_RUNS=2000 scripts/fuzz.sh       a fixed number of executions per target instead
#   scripts/fuzz.sh tunnel_fuzz          only the named targets
#   FUZZ_JOBS      build jobs (default: one per processor)
#   FUZZ_PARALLEL  targets run at once (default: one per processor)
# The driver's targets that keep a started device between inputs run once per model
# (KZ_FUZZ_MODEL, see kernel/driver/fuzz/support/fuzz_driver.h), each for its share of the time
# or the executions: a model switch reloads the driver. Reproduce a crash of such a run with the
# KZ_FUZZ_MODEL its log printed. A target run with libFuzzer options of its own
# (no_leak_check_targets, rare_feature_targets, exec_time_scaled_targets below) or the sanitizer's
# shorter allocation stacks (short_alloc_stack_targets) or a smaller quarantine (quarantine_mb)
# has them printed beside the model.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
source scripts/build_env.sh

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-25}
jobs=${FUZZ_JOBS:-$(nproc)}
parallel=${FUZZ_PARALLEL:-$(nproc)}
wanted=("$@")

# The driver's targets that keep a device between inputs, and the models (indexes) they run with.
per_model_targets=(tunnel_fuzz filter_property_fuzz data_intersection_fuzz pin_open_fuzz
    stream_control_fuzz stream_data_fuzz iso_input_fuzz command_interface_fuzz asio_request_fuzz
    debug_command_fuzz device_in_pipe_fuzz kmsg_channel_fuzz)
models_list=(0 1 2 3 4)
# Targets that keep other state between inputs (the session server and its programs): their
# coverage depends on the order of the inputs, so it is counted on a replay, as for the above.
kept_state_targets=(session_request_fuzz)
# Targets run without libFuzzer's leak check after each input (and in the coverage replay).
# They keep the registry and a started device between inputs, so an input often ends with more
# allocations than frees, and libFuzzer then ran it once more and swept the whole heap for leaks
# (for the first thousand such inputs of a process, most of a pass of these targets): nine tenths
# of the settings target's processor time, nearly all of the IN-pipe target's, nine tenths of the
# command interface's, half of the kernel-message channels' and a third of the pin opens', for
# nothing found. Each checks instead that every pool block an input allocates is given back
# (KzFuzzExpectPoolBalanced; the IN-pipe target once the requests its last bytes set off have
# finished), which is the driver's own allocation; the sanitizer's leak check at exit still sweeps
# the heap once the driver is unloaded. The stream targets and the debug channel's commands check
# their pools the same way: on the eight-input model, whose streams leave a heap of several
# hundred megabytes, the second run and the sweep cost more than the input itself (a replay of the
# debug commands there took 16.0 processor seconds with them and 6.8 without, the streams' a
# tenth to a fifth less; docs/testing.md has the figures). The tunnel's and the ASIO requests
# start streams on that model too and paid the same there (a replay of the tunnel's requests a
# third less processor time without it, a fifth of 100,000 page faults; the ASIO requests' a
# quarter less). The filter's properties and the data intersections keep the sweep: a replay of
# their corpora costs the same with it and without, the data intersections' fuzzing too, and the
# properties' runs without it came out faster in some rounds and slower in others (they run
# thousands of inputs a second either way).
no_leak_check_targets=(persisted_settings_fuzz device_in_pipe_fuzz command_interface_fuzz
    kmsg_channel_fuzz pin_open_fuzz stream_data_fuzz stream_control_fuzz iso_input_fuzz
    debug_command_fuzz tunnel_fuzz asio_request_fuzz)
# Targets run with libFuzzer's rare features pruned sooner (-entropic_feature_frequency_threshold).
# The entropic schedule keeps every feature seen fewer than that many times (255 by default) as
# "rare" and, after each input, looks each feature the input reached up in that list. A target
# that runs a few hundred inputs a second reaches the same few thousand features with every
# input (the device's stream start, the engine, the gain banks), and the list (cut back only
# when an input finds a new feature) held nearly all of them: a fifth of these targets'
# processor time went into those look-ups. With 32 the next cut leaves the hundred rarest once
# the rest have been seen 32 times, as a target that runs thousands of inputs a second has them
# within a second. The command interface's requests start streams too and spent up to a tenth
# of their time there as well. So did the debug channel's commands once their schedule was
# scaled by each input's time (below): before, their scans took most of their time, and runs
# with this option alone ran no faster. The targets that
# start a fresh driver for every input (the parameters, vendor replies, USB descriptors) reach
# the same ten thousand features of the load and the device's start with every input: a quarter
# to a third of their processor time went into those look-ups. The proxy link is left out: one
# run of three with it never started a stream through a relayed command. docs/testing.md has the
# figures.
rare_feature_targets=(tunnel_fuzz data_intersection_fuzz pin_open_fuzz stream_control_fuzz
    stream_data_fuzz iso_input_fuzz asio_request_fuzz kmsg_channel_fuzz command_interface_fuzz
    parameters_fuzz vendor_reply_fuzz usb_descriptor_fuzz debug_command_fuzz)
# Targets whose inputs' costs lie orders of magnitude apart, run with libFuzzer's schedule scaled
# by each input's time (-entropic_scale_per_exec_time=1: an input that runs over ten times the
# average is picked a tenth as often, one under a quarter of it three times as often). The debug
# channel's stream scan restarts the stream 120 times, a stop each waiting 67 ms of audio: one
# scan is nine simulated seconds of streaming and costs what thirty to fifty other inputs do, and
# once the corpus held a few scans, mutations of them were most of a run's time (its rate 108 to
# 379 inputs a processor second as the share of scans went). The stream controls' inputs stream
# from a few to some 250 simulated milliseconds each, the stream data's likewise (its four-minute
# runs 581 to 662 inputs a processor second with the scaling, 403 and 449 without, the corpora's
# edges the same within their spread). A slow input in the corpus keeps the edges
# it reaches (the coverage replay runs every input once); it is only mutated less often. With a
# random seed of its own a run is not repeatable, which no run of this script is. docs/testing.md
# has the figures.
exec_time_scaled_targets=(debug_command_fuzz stream_control_fuzz stream_data_fuzz)
# Targets whose heap reports show 8 frames of where a block was allocated and freed instead of the
# address sanitizer's 30 (malloc_context_size=8, before the caller's ASAN_OPTIONS, which win). Each
# of their inputs loads and starts a fresh driver, thousands of allocations and frees, and the
# sanitizer hashes and files every one's stack in its table of stacks: 8 to 10 % of these
# targets' time with 30 frames, most of it the table's cache misses. Eight frames still reach the
# driver's function and its callers: a pool block's stack is malloc, the pool's AllocateBlock, the
# pool's allocation or operator new, then the driver; a container's adds its own growth. A
# reproduction of a crash input runs with the sanitizer's full stacks. The settings target keeps
# its device, but each of its inputs binds it twice: some 600 pool blocks and IRPs, one of each for
# every device message, whose stacks cost it as much. docs/testing.md has the figures.
short_alloc_stack_targets=(parameters_fuzz vendor_reply_fuzz usb_descriptor_fuzz proxy_link_fuzz
    persisted_settings_fuzz)
# Targets whose freed heap blocks the address sanitizer holds back from reuse up to a size of
# their own (quarantine_size_mb, in MB, before the caller's ASAN_OPTIONS, which win) instead of
# 256 MB. Each of their inputs starts a fresh driver and frees what it allocated, and with 256 MB
# every block came from fresh pages until the quarantine filled: a replay of the seeds faulted
# 600 pages an input, a sixth of these targets' time, and long runs kept a quarter of a gigabyte
# of cold blocks in play. Each size lies above the most that one input of a four-minute run's
# corpus freed: parameters 2.8 MB, vendor replies 23 MB (a device that never finishes a poll:
# tens of thousands of requests), USB descriptors 0.9 MB, the proxy link 0.7 MB.
# So a block freed and touched again within one input is still reported as a use after free,
# with the stacks of its own allocation and free (a deliberate one, made for the check and not
# kept, at the end of the heaviest parameters seed's 40th run: reported as such with 4 MB and
# more; with 2 MB and less the block had gone to another allocation, and the report was an
# overflow of that one, or nothing). Across inputs a block may have been reused: these targets
# keep nothing between inputs. docs/testing.md has the figures.
declare -A quarantine_mb=([parameters_fuzz]=8 [vendor_reply_fuzz]=32 [usb_descriptor_fuzz]=8
    [proxy_link_fuzz]=8)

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

# A total budget gives each target its even share, down to the floor: below it a run is mostly
# its start and the replay of its seeds. A target that runs once per model gets at least a second
# per model whatever its share (a pass is whole seconds).
if [[ -n ${FUZZ_TOTAL_SECONDS:-} ]]; then
    seconds=$((FUZZ_TOTAL_SECONDS / ${#targets[@]}))
    floor=${FUZZ_MIN_SECONDS:-3}
    ((seconds >= floor)) || seconds=$floor
    echo "fuzz: ${#targets[@]} targets, ${seconds} s each (FUZZ_TOTAL_SECONDS=$FUZZ_TOTAL_SECONDS)"
fi

names=()
for entry in "${targets[@]}"; do
    names+=("${entry#* }")
done
# Ninja where it is installed, and the module libraries in batches (KZ_UNITY=OFF compiles each
# source on its own), as scripts/test.sh builds.
generator=()
if [[ ! -f $build_dir/CMakeCache.txt ]] && command -v ninja >/dev/null; then
    generator=(-G Ninja)
fi
cmake "${generator[@]}" -S cmake/fuzz -B "$build_dir" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" \
    -DKZ_FUZZ=ON -DKZ_UNITY="${KZ_UNITY:-ON}" \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
cmake --build "$build_dir" -j "$jobs" --target "${names[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
logs=$build_dir/logs
rm -rf "$logs"
mkdir -p "$logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs one target on its seed corpus, once per model where it keeps a device, and writes its
# figures (executions, executions per second, coverage) to $logs/<target>.stats. New inputs go
# to a scratch corpus; the seed corpus in the tree stays as it is.
run_target() {
    local folder=$1 target=$2
    local binary work corpus passes model budget label log runs rate execs=0 busy=0 cov cpu_ms=0
    # The executable of its own, or the link named after it to the executable that holds it
    # with the other targets of its project (kz_fuzz_bundle in cmake/KzFuzz.cmake).
    binary=$(find "$build_dir" \( -type f -o -type l \) -name "$target" -perm -u+x | head -n 1)
    work=$scratch/$target
    corpus=$folder/corpus/${target%_fuzz}
    mkdir -p "$work"
    passes=(any)
    if [[ " ${per_model_targets[*]} " == *" $target "* ]]; then
        passes=("${models_list[@]}")
    fi
    local options=()
    if [[ " ${no_leak_check_targets[*]} " == *" $target "* ]]; then
        options+=(-detect_leaks=0)
    fi
    if [[ " ${rare_feature_targets[*]} " == *" $target "* ]]; then
        options+=(-entropic_feature_frequency_threshold=32)
    fi
    if [[ " ${exec_time_scaled_targets[*]} " == *" $target "* ]]; then
        options+=(-entropic_scale_per_exec_time=1)
    fi
    local asan_options=$ASAN_OPTIONS asan_own=()
    if [[ " ${short_alloc_stack_targets[*]} " == *" $target "* ]]; then
        asan_own+=(malloc_context_size=8)
    fi
    if [[ -n ${quarantine_mb[$target]:-} ]]; then
        asan_own+=(quarantine_size_mb=${quarantine_mb[$target]})
    fi
    local asan_note=
    if ((${#asan_own[@]})); then
        asan_options=$(IFS=:; echo "${asan_own[*]}"):$ASAN_OPTIONS
        asan_note=" (ASAN_OPTIONS $(IFS=:; echo "${asan_own[*]}"))"
    fi
    for model in "${passes[@]}"; do
        if [[ -n "${FUZZ_RUNS:-}" ]]; then
            budget=(-runs=$(((FUZZ_RUNS + ${#passes[@]} - 1) / ${#passes[@]})))
            label="${budget[0]#-}"
        else
            budget=(-max_total_time=$(((seconds + ${#passes[@]} - 1) / ${#passes[@]})))
            label="${budget[0]#-max_total_time=}s"
        fi
        local model_env=()
        [[ "$model" == any ]] || model_env=(KZ_FUZZ_MODEL="$model")
        echo "== $target ${model_env[*]}: $label ${options[*]}${asan_note}"
        log=$work.pass.log
        # The run's processor time (user + system, every thread, and every child process it
        # waited for), start-up included.
        local TIMEFORMAT="%U %S"
        { time env ASAN_OPTIONS="$asan_options" "${model_env[@]}" "$binary" "${budget[@]}" \
            -timeout=30 -rss_limit_mb=2048 "${options[@]}" -print_final_stats=1 \
            -artifact_prefix="$(dirname "$binary")/${target}-" "$work" "$corpus" >"$log" 2>&1; } 2>"$work.time" || { cat "$log"; return 1; }
        cat "$log"
        cpu_ms=$((cpu_ms + $(awk '{ printf "%d", ($1 + $2) * 1000 }' "$work.time")))
        read -r runs rate < <(awk '/^stat::number_of_executed_units:/ { runs = $2 }
            /^stat::average_exec_per_sec:/ { rate = $2 } END { print runs + 0, rate + 0 }' "$log")
        execs=$((execs + runs))
        # Seconds spent, from libFuzzer's own rate (its clock, without start-up).
        if ((rate > 0)); then
            busy=$((busy + runs * 1000 / rate))
        fi
    done
    # The coverage the target's inputs reach together, counted in one process from a fresh
    # start. A target that keeps nothing between inputs and ran once started fresh on its seeds,
    # and libFuzzer counts an edge when an input that reaches it joins the corpus, so the run's
    # own final count is that figure: a replay of the same corpus would start another process
    # only to count the same edges. A target run once per model, or one that keeps state between
    # inputs, replays its whole corpus once more on a fresh process (each input with the model
    # its bytes pick), in the order the replay gives them.
    local count_cov='/INITED|DONE/ { for (i = 1; i < NF; ++i) if ($i == "cov:") cov = $(i + 1) }
        END { print cov + 0 }'
    if ((${#passes[@]} == 1)) && [[ " ${kept_state_targets[*]} " != *" $target "* ]]; then
        cov=$(awk "$count_cov" "$log")
    else
        cov=$("$binary" -runs=0 "${options[@]}" "$work" "$corpus" 2>&1 | awk "$count_cov")
    fi
    rate=$((busy > 0 ? execs * 1000 / busy : 0))
    # Executions per second of processor time: what one core would run were it the target's
    # alone, whatever else the machine runs (the wall-time rate above follows the load).
    local cpu_rate=$((cpu_ms > 0 ? execs * 1000 / cpu_ms : 0))
    printf '%-26s %10d %10d %10d %8d\n' "$target" "$execs" "$rate" "$cpu_rate" "$cov" \
        >"$logs/$target.stats"
}

failed=()
declare -A running=()
finish_one() {
    local pid status
    wait -n -p pid "${!running[@]}" && status=0 || status=$?
    local target=${running[$pid]}
    unset "running[$pid]"
    if ((status == 0)); then
        echo "== $target: no crash"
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
printf '%-26s %10s %10s %10s %8s\n' target executions exec/s cpu-exec/s coverage
cat "$logs"/*.stats 2>/dev/null || true
if ((${#failed[@]})); then
    echo "fuzz: ${#failed[@]} target(s) failed: ${failed[*]} (their output is in $logs/)" >&2
    exit 1
fi
echo "fuzz: no crashes (${#targets[@]} targets)"
