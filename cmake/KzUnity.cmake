# Unity builds of the module libraries (KZ_UNITY): a library's sources compile in batches of
# KZ_UNITY_BATCH, each batch one translation unit. Most of what compiling one source costs is
# parsing the headers it includes (the standard library's above all); a batch parses them once.
# The test executables' sources are batched alike (KZ_UNITY_TESTS, batches of
# KZ_UNITY_TESTS_BATCH): a test file parses GoogleTest's and the module's headers and compiles
# their templates and inline code, which a batch does once.
#
# The batches are fixed by position: the library's sources in order, the first KZ_UNITY_BATCH in
# batch 0, the next in batch 1 and so on (CMake's UNITY_BUILD_MODE GROUP). A source named in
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
# for an overread that cannot happen (tools/kzrun/midi_file.cpp, -Wstringop-overread).
set(KZ_UNITY_ALONE
    tools/kzrun/run_options.cpp
    tools/kzrun/midi_file.cpp
)

# kz_unity_batches(<target> <root> [<batch size>]): puts <target>'s sources (those under <root>,
# the repository) in batches of <batch size> (default KZ_UNITY_BATCH) and turns its unity build on.
function(kz_unity_batches target root)
  set(size ${KZ_UNITY_BATCH})
  if(ARGC GREATER 2)
    set(size ${ARGV2})
  endif()
  get_target_property(sources ${target} SOURCES)
  set(index 0)
  foreach(source ${sources})
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.cpp$")
      continue() # objects of another target, headers
    endif()
    file(RELATIVE_PATH relative ${root} ${source})
    if(NOT relative IN_LIST KZ_UNITY_ALONE)
      math(EXPR batch "${index} / ${size}")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
                                  PROPERTIES UNITY_GROUP ${target}_${batch})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes a class of one source that holds a type from another source's unnamed namespace
  # for a header's class (-Wsubobject-linkage); in a batch each source is included once.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
