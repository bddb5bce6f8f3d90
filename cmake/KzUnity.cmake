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

# Sources (relative to the repository, library or test) that compile on their own. File-local
# names are kept apart by renaming, so none is here for one; these two are here for what a
# rename cannot mend: one includes a header whose names another source's headers also define
# (tools/kzrun/run_options.cpp: shared/kz_version.h's KzVersion, a number, against the device
# manager's KzVersion class), and GCC 12, inlining its neighbours' code into the other, takes it
# for an overread that cannot happen (tools/kzrun/midi_file.cpp, -Wstringop-overread). The last
# two put the time of the build into what they report (__TIME__), which the compiler cache never
# serves: alone, only they are compiled again in every build, not their batches.
set(KZ_UNITY_ALONE
    tools/kzrun/run_options.cpp
    tools/kzrun/midi_file.cpp
    kernel/driver/adapter/kz_legacy_commands.cpp
    applib/taliq/kz_taliq_build_date.cpp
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
# A source with the property KZ_UNITY_WITHOUT_COVERAGE (kz_fuzz_without_coverage in
# cmake/KzFuzz.cmake, clang only) is included in its batch with the coverage instrumentation off
# for the functions it defines; the sanitizer's own ignore list, which the same function gives a
# source compiled alone, names whole translation units and so cannot single out a batch's member.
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
      get_source_file_property(uncounted ${source} KZ_UNITY_WITHOUT_COVERAGE)
      if(uncounted)
        # The attribute reaches every function the source defines, and those of the headers it is
        # the first of its batch to include (the standard library's, the platform's own).
        string(APPEND text
               "#pragma clang attribute push(__attribute__((no_sanitize(\"coverage\"))), apply_to = function)\n"
               "#include \"${included}\"\n#pragma clang attribute pop\n")
      else()
        string(APPEND text "#include \"${included}\"\n")
      endif()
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
