# What every libFuzzer project of the tree sets up (kernel/engine/fuzz, kernel/driver/fuzz):
# the KZ_FUZZ switch (KZ_FUZZ_ON tells the caller whether to go on), clang, C++20, the build
# type, KZ_ROOT (the repository) and kz_fuzz_flags (the sanitizers every target is built with).
# Include it right after project().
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

get_filename_component(KZ_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

set(kz_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)

# Projects that compile the platform's sources link what they draw with: the platform's drawing
# (platform/gdi, platform/gdiplus) is over cairo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KZ_FUZZ_CAIRO REQUIRED IMPORTED_TARGET cairo)
