# Unity builds of the module libraries (KZ_UNITY): a library's sources compile in batches of
# KZ_UNITY_BATCH, each batch one translation unit. Most of what compiling one source costs is
# parsing the headers it includes (the standard library's above all); a batch parses them once.
# The test executables' sources are batched alike (KZ_UNITY_TESTS, batches of
# KZ_UNITY_TESTS_BATCH): a test file parses GoogleTest's and the module's headers and compiles
# their templates and inline code, which a batch does once.
#
# The batches are fixed by position: the library's sources in order, the first KZ_UNITY_BATCH in
# batch 0, the next in batch 1 and so on. A source named in
# KZ_UNITY_ALONE compiles on its own and leaves its batch, the others staying where they are, so
# taking a source out never brings two other sources together. The main build and the fuzz tree
# (cmake/fuzz) batch a folder's sources alike. Each test file keeps its own tests: a batch only
# includes the files, so GoogleTest registers the same suites and names as without it.
#
# The sources of one batch share one translation unit, so their file-local names (an unnamed
# namespace, static, a namespace-scope constant) meet: two sources of a batch that define one such
# name stop the unity build ("redefinition of ..."). Rename one of them, or, where a rename is not
# wanted, name the source in KZ_UNITY_ALONE. A new source moves the batches after it in its
# library; scripts/unity_clashes.py <build tree> finds the clashes of a configured tree without
# compiling it.

# Sources (relative to the repository) that compile on their own: each shares a file-local name
# with a source of its batch, or includes a header whose names another source's headers also
# define (tools/kzrun/run_options.cpp: shared/kz_version.h's KzVersion, a number, against the
# device manager's KzVersion class), or whose code GCC 12, inlining its neighbours' into it,
# takes for an overread that cannot happen (tools/kzrun/midi_file.cpp, -Wstringop-overread).
set(KZ_UNITY_ALONE
    tools/kzrun/run_options.cpp
    tools/kzrun/midi_file.cpp
    applib/taliq/kz_taliq_exports.cpp
    asio/driver/kz_win_asio_drv.cpp
    controlpanel/catrixqe/kz_qe_record_tab_controller.cpp
    controlpanel/main/kz_main_dlg_controller.cpp
    controlpanel/main/kz_page_dialogs.cpp
    controlpanel/main/kz_record_tab_controller.cpp
    controlpanel/main/kz_tawny_record_tab_controller.cpp
    devmgr/command/kz_legacy_gains.cpp
    devmgr/command/kz_legacy_memory.cpp
    devmgr/kmsg/kz_sp_factory.cpp
    kernel/blocks/envelope/envelope_follower_block.cpp
    kernel/blocks/eq/three_band_tone_block.cpp
    kernel/blocks/filters/state_variable_filter_block.cpp
    kernel/blocks/shared_line/shared_line_math.cpp
    kernel/driver/pins/kz_midi_pin_templates.cpp
    kernel/driver/readers/kz_usb_stream_reader.cpp
    kernel/driver/usb/kz_vendor_channel.cpp
    kernel/engine/variants/variant_t10.cpp
    kernel/engine/variants/variant_t11.cpp
    kernel/engine/variants/variant_t3.cpp
    kernel/engine/variants/variant_t3_builders.cpp
    kernel/engine/variants/variant_t4.cpp
    kernel/engine/variants/variant_t5.cpp
    kernel/engine/variants/variant_t5_builders.cpp
    platform/process/create_process.cpp
    platform/shell/file_dialog.cpp
    platform/streamclass/srb_trace.cpp
    platform/user/dialogs.cpp
    platform/user/resources.cpp
    platform/user/scroll_bar.cpp
    platform/win32/device_notify.cpp
    platform/win32/file_store.cpp
    platform/win32/global_memory.cpp
)

# Test files (KZ_UNITY_TESTS) that compile on their own: each declares a file-local helper,
# constant or case type under a name that another test file of its batch declares too.
list(APPEND KZ_UNITY_ALONE
    asio/tests/support/asio_machine.cpp
    controlpanel/tests/midi_page_test.cpp
    controlpanel/tests/monitor_page_test.cpp
    controlpanel/tests/qe_record_page_test.cpp
    controlpanel/tests/tawny_record_page_test.cpp
    devmgr/tests/quarrow_services_test.cpp
    kernel/blocks/tests/control_loop_identity_test.cpp
    kernel/blocks/tests/dynamics_delay_state_test.cpp
    kernel/blocks/tests/envelope_block_test.cpp
    kernel/blocks/tests/envelope_loop_identity_test.cpp
    kernel/blocks/tests/gain_block_test.cpp
    kernel/blocks/tests/gain_mod_param_answers_test.cpp
    kernel/blocks/tests/half_band_rate_test.cpp
    kernel/blocks/tests/lfo_bank_block_test.cpp
    kernel/blocks/tests/mixer_loop_identity_test.cpp
    kernel/blocks/tests/modulation_loop_identity_test.cpp
    kernel/blocks/tests/multimode_filter_section_test.cpp
    kernel/blocks/tests/oscillator_block_test.cpp
    kernel/blocks/tests/period_detector_block_test.cpp
    kernel/blocks/tests/pitch_oscillator_identity_test.cpp
    kernel/blocks/tests/preamp_simple_shaper_block_test.cpp
    kernel/blocks/tests/rate_fir_block_test.cpp
    kernel/blocks/tests/reverb_loop_identity_test.cpp
    kernel/blocks/tests/settled_gain_loop_identity_test.cpp
    kernel/blocks/tests/shaper_front_identity_test.cpp
    kernel/blocks/tests/simple_shaper_parts_test.cpp
    kernel/blocks/tests/svf_allpass_block_test.cpp
    kernel/blocks/tests/svf_loop_identity_test.cpp
    kernel/blocks/tests/tapped_delay_loop_identity_test.cpp
    kernel/driver/tests/midi_pipe_test.cpp
    kernel/driver/tests/midi_port_manager_test.cpp
    kernel/driver/tests/midi_router_test.cpp
    kernel/driver/tests/model_control_test.cpp
    kernel/driver/tests/stream_start_packets_test.cpp
    kernel/engine/tests/controlled_svf_series_test.cpp
    kernel/engine/tests/input_analyzer_identity_test.cpp
    kernel/engine/tests/pcm_writer_converter_test.cpp
    kernel/engine/tests/variant_t3_test.cpp
    kernel/engine/tests/variant_t9_test.cpp
    kernel/proxy/tests/proxy_relay_test.cpp
    platform/user/tests/thread_end_test.cpp
    platform/user/tests/version_resources_test.cpp
    platform/user/tests/window_core_test.cpp
    sim/tests/stream_requests_test.cpp
    tools/tests/applet_snapshots_test.cpp
)

# kz_unity_batches(<target> <root> [<batch size>]): puts <target>'s sources (those under <root>,
# the repository) in batches of <batch size> (default KZ_UNITY_BATCH), each batch one source
# that includes its members.
#
# The batch sources are written here rather than by CMake's own unity build, whose batches
# include their members by absolute path: a batch's text would then name the clone's folder, and
# a compiler cache (which hashes a source's text) would miss every batch in a clone made in
# another folder. These include their members by paths relative to the batch's own folder, the
# same in every clone that keeps its build tree at the same place within it. They keep CMake's
# names (<target>.dir/Unity/unity_<group>_cxx.cxx) for the scripts that read them.
#
# The batches are written when the calling folder's CMakeLists.txt has been read to its end, from
# the target's sources as they are then: a folder may still take sources out of a target after
# making it (a module's entry file, which belongs to the module alone).
function(kz_unity_batches target root)
  set(size ${KZ_UNITY_BATCH})
  if(ARGC GREATER 2)
    set(size ${ARGV2})
  endif()
  # A deferred call reads its arguments when it runs: EVAL puts today's values in its text.
  cmake_language(EVAL CODE
                 "cmake_language(DEFER CALL kz_unity_write_batches [[${target}]] [[${root}]] ${size})")
endfunction()

function(kz_unity_write_batches target root size)
  get_target_property(sources ${target} SOURCES)
  get_target_property(binary_dir ${target} BINARY_DIR)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(unity_dir ${binary_dir}/CMakeFiles/${target}.dir/Unity)
  set(index 0)
  set(batches)
  foreach(source ${sources})
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
      continue() # objects of another target, headers
    endif()
    file(RELATIVE_PATH relative ${root} ${source})
    if(NOT relative IN_LIST KZ_UNITY_ALONE)
      math(EXPR batch "${index} / ${size}")
      list(APPEND batch_${batch} ${source})
      if(NOT batch IN_LIST batches)
        list(APPEND batches ${batch})
      endif()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  foreach(batch ${batches})
    list(LENGTH batch_${batch} count)
    if(count LESS 2)
      continue() # a batch of one compiles as itself
    endif()
    set(text "/* generated by cmake/KzUnity.cmake */\n\n")
    foreach(source ${batch_${batch}})
      get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
      file(RELATIVE_PATH included ${unity_dir} ${source})
      string(APPEND text "#include \"${included}\"\n")
    endforeach()
    set(unity ${unity_dir}/unity_${target}_${batch}_cxx.cxx)
    # Rewritten only when its text changes, so a new configure rebuilds nothing.
    file(WRITE ${unity}.new "${text}")
    file(COPY_FILE ${unity}.new ${unity} ONLY_IF_DIFFERENT)
    file(REMOVE ${unity}.new)
    # Out of this target's own list only: another target may compile the same sources.
    list(REMOVE_ITEM sources ${batch_${batch}})
    list(APPEND sources ${unity})
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${sources})
  # GCC takes a class of one source that holds a type from another source's unnamed namespace
  # for a header's class (-Wsubobject-linkage); in a batch each source is included once.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
