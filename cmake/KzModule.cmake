# Helpers shared by every module's CMakeLists.txt. A module is a source folder
# with a kz_layer() row in cmake/layers.cmake; it compiles against the include
# root of that row (cmake/KzLayers.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/KzLayers.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/KzTestRegistration.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/KzUnity.cmake)

# kz_module_sources(<out-var> <dir>): the .cpp files of a module folder and its
# sub-folders, leaving out tests/ and fuzz/.
function(kz_module_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER found EXCLUDE REGEX "/(tests|fuzz)/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kz_module_folder(<out-var> <dir>): the module folder of a source directory,
# relative to the repository ("kernel/engine").
function(kz_module_folder out dir)
  file(RELATIVE_PATH folder ${KZ_SOURCE_ROOT} ${dir})
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# kz_module_library(<target> DIRS <dirs...> DEPS <libs...>): a static library
# built from the module folders' sources (an interface library while a module
# has none yet). Each folder's sources compile against that folder's include
# root, so two modules built into one library keep their own layers: the first
# folder's in the library itself, each further folder's in an object library of
# its own (<target>_part<n>) whose objects the library takes in. The include
# root is set per target, not per source file, since CMake leaves a source with
# include directories of its own out of a unity build (KZ_UNITY). NO_UNITY keeps
# the library's sources out of batches whatever KZ_UNITY says.
function(kz_module_library target)
  cmake_parse_arguments(ARG "NO_UNITY" "" "DIRS;DEPS" ${ARGN})
  set(sources)
  set(root)
  set(parts)
  set(objects)
  set(index 0)
  foreach(dir ${ARG_DIRS})
    kz_module_sources(found ${dir})
    kz_module_folder(folder ${dir})
    kz_layer_root(folder_root ${folder})
    if(index EQUAL 0)
      set(sources ${found})
      set(root ${folder_root})
    elseif(found)
      set(part ${target}_part${index})
      add_library(${part} OBJECT ${found})
      target_include_directories(${part} PRIVATE ${folder_root})
      target_link_libraries(${part} PRIVATE ${ARG_DEPS})
      if(NOT ARG_NO_UNITY)
        kz_unity(${part})
      endif()
      list(APPEND parts ${part})
      list(APPEND objects $<TARGET_OBJECTS:${part}>)
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  if(sources OR objects)
    add_library(${target} STATIC ${sources} ${objects})
    if(sources)
      target_include_directories(${target} PRIVATE ${root})
    endif()
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    set_property(TARGET ${target} PROPERTY KZ_MODULE_PARTS ${parts})
    if(NOT ARG_NO_UNITY)
      kz_unity(${target})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kz_module_library_targets(<out-var> <target>): <target> and the object
# libraries that compile its further folders (kz_module_library): what a
# compile setting of the library has to reach.
function(kz_module_library_targets out target)
  get_target_property(parts ${target} KZ_MODULE_PARTS)
  if(NOT parts)
    set(parts)
  endif()
  set(${out} ${target} ${parts} PARENT_SCOPE)
endfunction()

# kz_unity(<target>): compiles the library's sources in batches when KZ_UNITY
# is on (cmake/KzUnity.cmake).
function(kz_unity target)
  if(KZ_UNITY)
    kz_unity_batches(${target} ${KZ_SOURCE_ROOT})
  endif()
endfunction()

# kz_test_pch(): the object library whose precompiled GoogleTest header every
# test object reuses, so it is parsed once per build instead of once per test.
# A reused precompiled header needs the same compile options in every target
# that uses it: the tests take only the project-wide ones. Off by default
# (KZ_TEST_PCH, CMakeLists.txt says why).
function(kz_test_pch)
  set(source ${PROJECT_BINARY_DIR}/kz_test_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Compiles the tests' precompiled header.\n")
  add_library(kz_test_pch OBJECT ${source})
  target_link_libraries(kz_test_pch PUBLIC GTest::gtest)
  target_precompile_headers(kz_test_pch PRIVATE <gtest/gtest.h>)
  kz_pch_launcher(kz_test_pch)
endfunction()

# kz_pch_launcher(<target>): ccache caches what is compiled with a precompiled
# header only when told that the header's time macros and #defines may be left
# out of its hash (else it runs the compiler every time).
function(kz_pch_launcher target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER
                 env CCACHE_SLOPPINESS=pch_defines,time_macros ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()

# kz_test_target(<target>): what every test object needs: GoogleTest (and
# GoogleMock), the tests' own optimisation level (KZ_TEST_OPTIMIZATION, after the
# build type's, so it wins) and the shared precompiled header when it is on.
function(kz_test_target target)
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  if(KZ_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE ${KZ_TEST_OPTIMIZATION})
  endif()
  if(KZ_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM kz_test_pch)
    kz_pch_launcher(${target})
  endif()
endfunction()

# kz_module_tests(<dir> LIBS <libs...>): the module's tests as one GoogleTest
# executable, <module>_tests, built from every tests/*_test.cpp file and the
# fixtures they share in tests/support/*.cpp; a new test file joins it without
# any list to edit. One executable per module, not one per file, keeps the
# links few: each test file used to be a program of its own, linked against the
# module's large libraries. File-local helpers in a test file therefore have
# internal linkage (an unnamed namespace), or they clash with another file's.
# KZ_UNITY_TESTS compiles several test files as one source (cmake/KzUnity.cmake);
# their file-local names must then differ too, or the file compiles alone.
# The executable's tests are registered with CTest per test suite
# (kz_register_gtest_suites), labelled with the module folder (ctest -L
# kernel/driver). Tests are built when KZ_BUILD_TESTS is on, the folder is one
# of KZ_TEST_FOLDERS (every folder when that is empty) and not one of
# KZ_TEST_FOLDERS_EXCLUDED.
# kz_module_tests_built(<out-var> <folder>): whether the tests of the module
# folder <folder> (relative to the repository) are built.
function(kz_module_tests_built out folder)
  if(NOT KZ_BUILD_TESTS OR (KZ_TEST_FOLDERS AND NOT folder IN_LIST KZ_TEST_FOLDERS)
     OR folder IN_LIST KZ_TEST_FOLDERS_EXCLUDED)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# kz_module_tests_target(<out-var> <folder>): the name of the test executable of
# the module folder <folder>.
function(kz_module_tests_target out folder)
  string(REPLACE "/" "_" prefix ${folder})
  set(${out} ${prefix}_tests PARENT_SCOPE)
endfunction()

# kz_concurrent_test_files(<out-var> <test files> <patterns...>): of a module's test files, those
# that define a suite a CONCURRENT pattern names (the pattern up to its first '.', less an
# instantiation's "<prefix>/" and the wildcards at either end). The ThreadSanitizer tree runs
# those cases only, and the rest of a module's test files would be most of its compiles (the
# driver's: 54 files for the cases of one). Every file when a pattern names no suite that a file
# defines: that pattern then fails its own test (concurrent_unmatched), as in a whole build.
function(kz_concurrent_test_files out files)
  set(chosen)
  foreach(pattern ${ARGN})
    string(REGEX REPLACE "\\..*$" "" suite "${pattern}")
    string(REGEX REPLACE "^.*/" "" suite "${suite}")
    string(REGEX REPLACE "^[*?]+|[*?]+$" "" suite "${suite}")
    set(found FALSE)
    if(suite MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      foreach(file ${files})
        file(STRINGS ${file} defines
             REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t]*${suite}[ \t]*,")
        if(defines)
          list(APPEND chosen ${file})
          set(found TRUE)
        endif()
      endforeach()
    endif()
    if(NOT found)
      set(${out} ${files} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES chosen)
  set(${out} ${chosen} PARENT_SCOPE)
endfunction()

# CONCURRENT <patterns...> names the cases that run host threads at once (GoogleTest's
# filter patterns, with * and ?): a clock in real time, plain std::threads racing. Under
# virtual time one thread of the machine runs at a time, so only these give ThreadSanitizer
# races to see. Their CTest test carries the label `concurrent` as well as the module's; with
# KZ_TEST_CONCURRENT_ONLY (the ThreadSanitizer tree) only they are registered, and a module
# without any builds no tests. A pattern that matches no case fails a test of its own
# ("<target>/concurrent_unmatched"), so a renamed case does not drop out of that run unseen.
function(kz_module_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS;CONCURRENT" ${ARGN})
  kz_module_folder(folder ${dir})
  kz_module_tests_built(built ${folder})
  if(NOT built OR (KZ_TEST_CONCURRENT_ONLY AND NOT ARG_CONCURRENT))
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/tests/support/*.cpp)
  if(NOT tests)
    return()
  endif()
  if(KZ_TEST_CONCURRENT_ONLY)
    kz_concurrent_test_files(tests "${tests}" ${ARG_CONCURRENT})
  endif()
  kz_module_tests_target(target ${folder})
  add_executable(${target} ${tests} ${support})
  set_property(GLOBAL APPEND PROPERTY KZ_TEST_PROGRAMS ${target})
  # Modules the tests load (kz_test_module) that were declared before the executable.
  get_property(modules GLOBAL PROPERTY KZ_TEST_MODULES_${target})
  if(modules)
    add_dependencies(${target} ${modules})
  endif()
  if(KZ_UNITY_TESTS)
    # Test files share most of what they compile (GoogleTest's templates, the module's headers
    # and their inline code): in batches, each of that is compiled once per batch.
    kz_unity_batches(${target} ${KZ_SOURCE_ROOT} ${KZ_UNITY_TESTS_BATCH})
  endif()
  kz_use_layer(${target} ${folder} TESTS)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest_main)
  kz_test_target(${target})
  kz_register_gtest_suites(${target} ${folder} "${ARG_CONCURRENT}")
endfunction()
