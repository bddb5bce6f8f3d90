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
set(KZ_UNITY_BATCH 8 CACHE STRING "Sources of a module library compiled as one (KZ_UNITY)")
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

# The module libraries the fuzz projects share, each defined once per build tree.
macro(kz_fuzz_tone_library)
  kz_fuzz_module_library(kz_fuzz_tone kernel/engine kernel/blocks)
endmacro()
macro(kz_fuzz_machine_library)
  if(NOT TARGET kz_fuzz_machine)
    kz_fuzz_module_library(kz_fuzz_machine platform sim)
    target_link_libraries(kz_fuzz_machine PUBLIC PkgConfig::KZ_FUZZ_CAIRO)
    target_link_libraries(kz_fuzz_machine_platform PRIVATE PkgConfig::KZ_FUZZ_CAIRO)
  endif()
endmacro()
