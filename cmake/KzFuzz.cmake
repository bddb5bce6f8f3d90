# What every libFuzzer project of the tree sets up (the <module>/fuzz folders): the KZ_FUZZ
# switch (KZ_FUZZ_ON tells the caller whether to go on), clang, C++20, the build type, KZ_ROOT
# (the repository), kz_fuzz_flags (the sanitizers every target is built with) and
# kz_fuzz_module_library. Include it right after project().
#
# Each project can be configured on its own; scripts/fuzz.sh builds them all in one tree
# (cmake/fuzz), where the module libraries they share are compiled once.
option(KZ_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(KZ_FUZZ_ON ${KZ_FUZZ})
if(NOT KZ_FUZZ)
  message(STATUS "KZ_FUZZ is OFF: no fuzz targets")
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++")
endif()

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
# A crash report needs functions and lines, not a debugger's full information, which is most of
# what the compiler would write.
string(REGEX REPLACE "(^| )-g( |$)" " -gline-tables-only " CMAKE_CXX_FLAGS_RELWITHDEBINFO
                     "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")

# Every fuzz executable links the instrumented libraries it needs, which is most of its build time
# when the compiles come from the cache: lld (clang's own linker, scripts/deps.sh installs it)
# links them several times faster than the system's default. They are linked at fixed addresses
# (-no-pie): a position-independent one carries a relocation for every pointer in its data, which
# the loader applies at every start, and a short run starts each target several times.
find_program(KZ_FUZZ_LLD NAMES ld.lld)
if(KZ_FUZZ_LLD)
  add_link_options(-fuse-ld=lld)
endif()
add_link_options(-no-pie)

get_filename_component(KZ_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/KzUnity.cmake)

# The machine library compiles the platform's drawing (platform/gdi, platform/gdiplus), which is
# over cairo. GLOBAL: the library is defined in whichever project asks for it first, and its
# imported dependency must be seen from every project that links it.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::KZ_FUZZ_CAIRO)
  pkg_check_modules(KZ_FUZZ_CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)
endif()

# The sanitizers of every target (UndefinedBehaviorSanitizer in clang includes
# float-cast-overflow: a float that does not fit the integer it becomes is an error), with the
# main build's reproducible float.
set(kz_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -ffp-contract=off)

# kz_fuzz_module_library(<target> <module folders...>): a static library of the folders' sources
# (tests/ and fuzz/ left out), instrumented for coverage and the sanitizers, compiled against the
# repository root. Defined by the first project of a build tree that asks for it and shared by
# the others, so that the driver's, the proxy's and the tone engine's targets do not each compile
# the stand-in, the simulated machine or the engine again. With KZ_UNITY (scripts/fuzz.sh turns
# it on) each folder's sources compile in batches, the same batches as the main build's
# (KZ_UNITY_BATCH), so the file-local names a batch brings together are the same in both.
option(KZ_UNITY "Compile the module libraries' sources in batches (unity build)" OFF)
set(KZ_UNITY_BATCH 16 CACHE STRING "Sources of a module library compiled as one (KZ_UNITY)")
function(kz_fuzz_module_library target)
  if(TARGET ${target})
    return()
  endif()
  find_package(Threads REQUIRED)
  set(objects)
  foreach(folder ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${KZ_ROOT}/${folder}/*.cpp)
    list(FILTER sources EXCLUDE REGEX "/(tests|fuzz)/")
    if(NOT sources)
      continue()
    endif()
    string(REPLACE "/" "_" part ${target}_${folder})
    add_library(${part} OBJECT ${sources})
    target_include_directories(${part} PRIVATE ${KZ_ROOT})
    target_compile_options(${part} PRIVATE ${kz_fuzz_flags} -fsanitize=fuzzer-no-link)
    target_link_libraries(${part} PRIVATE Threads::Threads)
    if(KZ_UNITY)
      kz_unity_batches(${part} ${KZ_ROOT})
    endif()
    list(APPEND objects $<TARGET_OBJECTS:${part}>)
  endforeach()
  add_library(${target} STATIC ${objects})
  target_include_directories(${target} PUBLIC ${KZ_ROOT})
  target_compile_options(${target} PUBLIC ${kz_fuzz_flags} -fsanitize=fuzzer-no-link)
  target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  target_link_libraries(${target} PUBLIC Threads::Threads)
endfunction()

# kz_fuzz_without_compare_hooks(<source>...): compiles each source (relative to the repository)
# without libFuzzer's compare hooks (-fsanitize-coverage=trace-cmp: a call on every integer
# comparison telling the fuzzer the values compared), its edges still counted, and out of its
# batch (KZ_UNITY_ALONE, read when the calling folder's batches are written): a batch compiles with
# one set of flags. For per-sample loops that every simulated millisecond of a stream runs and that
# compare no input's bytes with a value the fuzzer would have to be told. Call it in the folder that
# defines the library, before the batches are written at the end of that folder. A few small
# functions of a source that keeps its batch: KZ_UNCOUNTED (platform/kernel/uncounted.h) instead,
# as a new source moves the batches after it.
macro(kz_fuzz_without_compare_hooks)
  foreach(source ${ARGN})
    set_property(SOURCE ${KZ_ROOT}/${source} APPEND PROPERTY COMPILE_OPTIONS
                 -fno-sanitize-coverage=trace-cmp)
    list(APPEND KZ_UNITY_ALONE ${source})
  endforeach()
endmacro()

# kz_fuzz_sample_loops(<source>...): a per-sample loop's source, compiled without the compare hooks
# (kz_fuzz_without_compare_hooks) and without two of UndefinedBehaviorSanitizer's checks that such
# a loop pays on every sample and that check nothing the rest of the build does not: the dynamic
# type of the object behind every member access (-fsanitize=vptr; the loops reach only their own
# object's members and buffers, whose type the caller's call into the object checked in the
# caller's source) and whether a pointer step wraps around (-fsanitize=pointer-overflow; the
# address sanitizer checks every load and store itself). Inline in every loop, they kept the
# compiler from inlining the input analyser's one-pole steps (the type checks) and the rate
# converter's gathering of four outputs' samples, whose 16-byte copies then went through the
# sanitizer's memcpy (the pointer checks). The float conversions, the integer overflows, the shifts
# and the bounds keep their checks. A source that calls other objects through a base pointer (the
# variant's walk of its blocks) keeps the type check: use kz_fuzz_without_compare_hooks alone.
macro(kz_fuzz_sample_loops)
  kz_fuzz_without_compare_hooks(${ARGN})
  foreach(source ${ARGN})
    set_property(SOURCE ${KZ_ROOT}/${source} APPEND PROPERTY COMPILE_OPTIONS
                 -fno-sanitize=vptr,pointer-overflow)
  endforeach()
endmacro()

# kz_fuzz_without_coverage(<source>...): compiles each source (relative to the repository) with no
# coverage instrumentation at all: no edge counters, no compare hooks, no stack depth. In a batch
# its functions carry the attribute that says so (KZ_UNITY_WITHOUT_COVERAGE, read when the batches
# are written); alone, the sanitizer's ignore list names the whole source. For the simulated
# machine's plumbing and the fixtures' helpers that every input runs and that no target is for:
# libFuzzer looks at every counter an input sets, and these set the same ones for every input.
# Call it in the folder that defines the library, before the batches are written.
macro(kz_fuzz_without_coverage)
  foreach(source ${ARGN})
    set_source_files_properties(
      ${KZ_ROOT}/${source}
      PROPERTIES KZ_UNITY_WITHOUT_COVERAGE ON COMPILE_OPTIONS
                 -fsanitize-coverage-ignorelist=${KZ_ROOT}/cmake/fuzz/whole_source_without_coverage.txt)
  endforeach()
endmacro()

# The module libraries the fuzz projects share, each defined once per build tree.
#
# The tone engine's per-sample loops (kz_fuzz_sample_loops): the gain smoother and stage, the
# delay line, the peak meter, the input stage's notch filters and the input analyser, and the
# blocks the models' starting patches run on every buffer (the fader, the wet and dry mix, the
# short delay, the routing blocks). A stream runs them every simulated millisecond, and their hooks
# were a seventh of a stream target's processor time on the eight-input model and two fifths on the
# desktop interface (model 1; its input analyser alone a quarter). What they compare are samples,
# loop counts, ring positions and the blocks' own state. A parameter reaches them through the
# engine's parameter tables, the messages, the patch streams and the commands, which keep their
# hooks; their own setters compare its value with 0 or 1 (a mute, a switch) or with a float bound,
# which no hook reports. So do the variant's walk of its run order (each step's enabled flag and
# pairing, the last writer of each working buffer), the input converters' readers and the input
# conversion's scrub and trims, and the PCM writer's loops, each in a file of its own beside what
# keeps its hooks: the messages and the patch streams, the converters' and the writer's selection
# and the input conversion's choice of format. The variant's walk calls every block through the
# blocks' base type, so it keeps the type check of those calls: the hooks alone. So does the
# planning of the run order (variant_plan.cpp), which every variant's construction runs: it
# compares the bits of the buffers each block reads and writes and slot indexes, which the
# installed blocks decide, never a message's bytes. Its hooks were 4 to 6 % of the time of the
# targets that start a fresh driver for every input. docs/testing.md has the figures.
macro(kz_fuzz_tone_library)
  if(NOT TARGET kz_fuzz_tone)
    kz_fuzz_sample_loops(
      kernel/engine/audio/gain_smoother.cpp kernel/engine/gain_stage_block.cpp
      kernel/engine/delay_line.cpp kernel/engine/audio/peak_meter.cpp
      kernel/engine/input/notch_filter_bank.cpp kernel/engine/input/input_analyzer.cpp
      kernel/blocks/fader/fader_block.cpp kernel/blocks/mix/wet_dry_mix_block.cpp
      kernel/blocks/delay/short_delay_block.cpp kernel/blocks/routing/routing_blocks.cpp
      kernel/engine/convert/input_scrub.cpp kernel/engine/audio/input_readers.cpp
      kernel/engine/audio/pcm_writer_loops.cpp)
    kz_fuzz_without_compare_hooks(kernel/engine/variant/variant_run_steps.cpp
                                  kernel/engine/variant/variant_plan.cpp)
  endif()
  kz_fuzz_module_library(kz_fuzz_tone kernel/engine kernel/blocks)
  # As in the main build (kernel/engine/CMakeLists.txt): the eight-lane templates' calling
  # convention note concerns no call across the library's boundary.
  foreach(tone_part kz_fuzz_tone_kernel_engine kz_fuzz_tone_kernel_blocks)
    target_compile_options(${tone_part} PRIVATE -Wno-psabi)
  endforeach()
endmacro()
# The simulated machine's own running without coverage (kz_fuzz_without_coverage): its clock, the
# scheduler and its fibers, the machine threads and their conditions, the USB host's frame loop
# and endpoint service, and the simulated device's answers to isochronous packets. Every input of
# a target that streams runs them every simulated millisecond with the same edges, whatever it
# asks. What checks a driver's calls keeps its counters (the verifier, the waits and locks that
# check the IRQL and the dispatcher's rules, the pool, the USB host's checks of the URBs in
# usb_host_controller.cpp, the platform's other services) and, but for the sources below, its
# compare hooks.
# The registry keeps its counters but not its compare hooks (kz_fuzz_without_compare_hooks): its
# paths' and value names' ordering compares names the driver and the fixtures wrote, and every
# driver start writes and reads hundreds of values (the fresh-driver targets spent 7 to 11 % of
# their time in its hooks). What a value holds is checked where it is read, which keeps its hooks.
# So do its Zw calls: they compare the handle's access, the information class and the caller's
# buffer length with the value's, and the driver's read of what they answer compares the status,
# the type and the length again with its hooks (the settings target spent 1.8 % of its time in
# them).
# So do the dispatcher and the objects it waits on (events, mutexes, semaphores, spin locks,
# timers) and the IRQL: they compare object types, signal states, counts, owners and levels that
# the driver's own code sets, and an input reaches them only as which waits and signals run, the
# edges, which are counted. The fresh-driver targets spent 2 to 3 % of their time in their hooks.
# So do the pool, the IRPs' allocation, stack locations, calls and completion walk, and the
# verifier's checks: they compare IRQLs, tags, pool types, stack counts, completion states and
# null pointers of the driver's calls, never a device's or a caller's bytes, and every request a
# driver sends runs them: an eighth of the time of `vendor_reply_fuzz`'s device polls, a request
# every simulated microframe while the device answers busy. The USB host's checks of the URBs and
# the kit's descriptor parsing keep theirs: they compare what a device's descriptors say. The USB
# host's dispatch of a URB does not (usb_host_dispatch.cpp): it compares the URB's function,
# lengths and flags as the driver set them, and a driver polling its device over the default pipe
# runs it every (micro)frame, a fortieth of such a poll's time in its hooks.
# docs/testing.md has the figures.
macro(kz_fuzz_machine_library)
  if(NOT TARGET kz_fuzz_machine)
    kz_fuzz_without_coverage(
      platform/kernel/clock.cpp platform/kernel/scheduler.cpp platform/kernel/fiber.cpp
      platform/kernel/machine_condition.cpp platform/kernel/machine_thread.cpp
      platform/kernel/thread_state.cpp platform/kernel/host_thread_reaper.cpp
      platform/usb/usb_host_schedule.cpp sim/usb/sim_usb_device_isoch.cpp)
    kz_fuzz_without_compare_hooks(
      platform/registry/registry.cpp platform/registry/zw_registry.cpp
      platform/kernel/dispatcher.cpp platform/kernel/irql.cpp
      platform/kernel/event.cpp platform/kernel/mutex.cpp platform/kernel/fast_mutex.cpp
      platform/kernel/semaphore.cpp platform/kernel/spin_lock.cpp platform/kernel/timer.cpp
      platform/kernel/pool.cpp platform/io/irp.cpp platform/kernel/verifier.cpp
      platform/usb/usb_host_dispatch.cpp)
    kz_fuzz_module_library(kz_fuzz_machine platform sim)
    target_link_libraries(kz_fuzz_machine PUBLIC PkgConfig::KZ_FUZZ_CAIRO)
    target_link_libraries(kz_fuzz_machine_platform PRIVATE PkgConfig::KZ_FUZZ_CAIRO)
  endif()
endmacro()

# kz_fuzz_bundle(<executable> TARGETS <name>... [SOURCES <source>...] [LIBRARIES <library>...]):
# one executable for several fuzz targets of a project (<name>.cpp in the project's folder, each
# with its own LLVMFuzzerTestOneInput, as for an executable of its own), linked once with the
# SOURCES and LIBRARIES they share instead of once per target: a target of the driver links the
# whole instrumented driver, engine and machine, and most of its link is that. Each target's entry
# is renamed at compile time (kz_fuzz_entry_<name>) and listed in a generated table, and
# cmake/fuzz/kz_fuzz_dispatch.cpp, compiled without coverage, passes each input to the target the
# program was started as. Each <name> is also a build target that makes a link <name> to the
# executable beside it (in <executable>.d/): scripts/fuzz.sh runs, reports and keeps the crash
# inputs of every target by that name, and `<executable>.d/<name> crash-...` reproduces one
# alone. libFuzzer counts the edges an input reaches in the callback, so a target's coverage is
# the same figure as in an executable of its own; only the total it prints at start ("N inline
# 8-bit counters") is the whole executable's.
function(kz_fuzz_bundle executable)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "TARGETS;SOURCES;LIBRARIES")
  set(declarations "")
  set(rows "")
  set(entries)
  foreach(name ${arg_TARGETS})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    set_property(SOURCE ${source} APPEND PROPERTY COMPILE_DEFINITIONS
                 LLVMFuzzerTestOneInput=kz_fuzz_entry_${name})
    string(APPEND declarations
           "extern \"C\" int kz_fuzz_entry_${name}(const std::uint8_t*, std::size_t);\n")
    string(APPEND rows "    {\"${name}\", &kz_fuzz_entry_${name}},\n")
    list(APPEND entries ${source})
  endforeach()
  list(LENGTH arg_TARGETS count)
  # Rewritten only when the list changes, so a configure does not recompile it.
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${executable}_table.cpp)
  file(CONFIGURE OUTPUT ${table} @ONLY CONTENT
"// Generated by kz_fuzz_bundle (cmake/KzFuzz.cmake): the fuzz targets of ${executable}.
#include <cstddef>
#include <cstdint>

struct KzFuzzEntry {
    const char* name;
    int (*run)(const std::uint8_t* data, std::size_t size);
};

@declarations@
extern const KzFuzzEntry kKzFuzzEntries[] = {
@rows@};
extern const std::size_t kKzFuzzEntryCount = ${count};
")
  add_library(${executable}_dispatch OBJECT ${table} ${KZ_ROOT}/cmake/fuzz/kz_fuzz_dispatch.cpp)
  add_executable(${executable} ${entries} ${arg_SOURCES} $<TARGET_OBJECTS:${executable}_dispatch>)
  target_include_directories(${executable} PRIVATE ${KZ_ROOT})
  target_compile_options(${executable} PRIVATE ${kz_fuzz_flags} -fsanitize=fuzzer)
  target_link_options(${executable} PRIVATE -fsanitize=address,undefined,fuzzer)
  target_link_libraries(${executable} PRIVATE ${arg_LIBRARIES})
  # The executable and its links in a folder of their own: the build tree's own names for the
  # build targets <name> are taken in the project's folder.
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${executable}.d)
  set_target_properties(${executable} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${folder})
  foreach(name ${arg_TARGETS})
    add_custom_command(
      OUTPUT ${folder}/${name}
      COMMAND ${CMAKE_COMMAND} -E create_symlink ${executable} ${name}
      DEPENDS ${executable}
      WORKING_DIRECTORY ${folder}
      COMMENT "Fuzz target ${name} (a link to ${executable})")
    add_custom_target(${name} ALL DEPENDS ${folder}/${name})
  endforeach()
endfunction()
