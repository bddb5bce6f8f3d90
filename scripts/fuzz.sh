#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one on its seed corpus: the tone
# engine's (kernel/engine/fuzz) and the driver's (kernel/driver/fuzz: every input that reaches it
# from outside, the MIDI parser and the device-message reassembly), the device proxy's
# (kernel/proxy/fuzz: every request a program or kernel client sends it), the device manager's
# (devmgr/fuzz: the command clients and the kernel-message services reading what a driver could
# send them), the registry file parser's
# (platform/registry/fuzz), the path rules of the programs' file calls (platform/files/fuzz), the
# module loader's read of a module file (platform/module/fuzz), the runner's sound-file and
# MIDI-file inputs (tools/fuzz) and the application library's text conversions and version parser,
# string-table files and chunked documents (applib/fuzz). Fails when a target crashes (or a sanitizer reports an error); the input that did
# it is kept in the build folder as <target>-crash-....
#   scripts/fuzz.sh                      about 25 s per target
#   FUZZ_SECONDS=600 scripts/fuzz.sh     a longer run
#   scripts/fuzz.sh tunnel_fuzz          only the named targets
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

build_root=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-25}
jobs=${FUZZ_JOBS:-$(nproc)}
# Each fuzz project: its folder (a CMake project with a corpus/ folder holding one seed folder
# per target) and its targets (target foo_fuzz reads corpus/foo).
projects=(
    "kernel/engine/fuzz:patch_stream_fuzz message_list_fuzz"
    "kernel/driver/fuzz:midi_parser_fuzz device_message_fuzz tunnel_fuzz filter_property_fuzz data_intersection_fuzz pin_open_fuzz stream_control_fuzz stream_data_fuzz usb_descriptor_fuzz vendor_reply_fuzz iso_input_fuzz proxy_link_fuzz parameters_fuzz kmsg_request_fuzz hub_request_fuzz command_interface_fuzz asio_request_fuzz debug_command_fuzz session_request_fuzz"
    "kernel/proxy/fuzz:proxy_request_fuzz"
    "devmgr/fuzz:command_reply_fuzz kmsg_reply_fuzz"
    "platform/registry/fuzz:registry_file_fuzz"
    "platform/files/fuzz:win_path_fuzz"
    "platform/module/fuzz:module_mark_fuzz"
    "tools/fuzz:wav_read_fuzz midi_file_fuzz"
    "applib/fuzz:text_fuzz string_table_fuzz chunked_doc_fuzz"
)
wanted=("$@")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ran=0
for project in "${projects[@]}"; do
    source_dir=${project%%:*}
    read -r -a targets <<< "${project#*:}"
    if ((${#wanted[@]})); then
        chosen=()
        for target in "${targets[@]}"; do
            for name in "${wanted[@]}"; do
                [[ "$target" == "$name" ]] && chosen+=("$target")
            done
        done
        ((${#chosen[@]})) || continue
        targets=("${chosen[@]}")
    fi
    build_dir="$build_root/${source_dir//\//_}"
    cmake -S "$source_dir" -B "$build_dir" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DKZ_FUZZ=ON \
        ${CMAKE_CXX_COMPILER_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER}
    cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
    for target in "${targets[@]}"; do
        name=${target%_fuzz}
        # New inputs go to a scratch corpus; the seed corpus in the tree stays as it is.
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        echo "== $target: ${seconds}s"
        "$build_dir/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
            -artifact_prefix="$build_dir/${target}-" "$work" "$source_dir/corpus/$name"
        rm -rf "$work"
        trap - EXIT
        ran=$((ran + 1))
    done
done
if ((ran == 0)); then
    echo "fuzz: no target named ${wanted[*]}" >&2
    exit 2
fi
echo "fuzz: no crashes"
