# The linker. A test executable links the large module libraries (with the sanitizers, over a
# hundred megabytes of objects), and every tree links about twenty of them, the runner and the
# modules: with the compiler cache warm the links are much of what a build still costs. GNU ld
# reads and writes them on one thread; mold and lld are several times faster on the same objects
# and work with the sanitizers (docs/ci.md has the figures).
#   KZ_LINKER=auto      the first of mold, lld and gold the compiler links with (default)
#   KZ_LINKER=<name>    that one (-fuse-ld=<name>); the configure stops if it does not link
#   KZ_LINKER=default   the compiler's own (GNU ld)
# scripts/deps.sh installs mold where the archive has it.
include(CheckLinkerFlag)

set(KZ_LINKER auto CACHE STRING "Linker: auto (mold, lld or gold, the first that links), default, or a name for -fuse-ld=")

function(kz_choose_linker)
  if(KZ_LINKER STREQUAL "default")
    return()
  endif()
  if(KZ_LINKER STREQUAL "auto")
    set(candidates mold lld gold)
  else()
    set(candidates ${KZ_LINKER})
  endif()
  foreach(linker ${candidates})
    # The check links a small program with the flags the build links with (the sanitizers').
    set(CMAKE_REQUIRED_LINK_OPTIONS ${KZ_LINKER_CHECK_OPTIONS})
    check_linker_flag(CXX "-fuse-ld=${linker}" KZ_LINKER_${linker}_WORKS)
    if(KZ_LINKER_${linker}_WORKS)
      add_link_options(-fuse-ld=${linker})
      message(STATUS "Linking with ${linker}")
      return()
    endif()
  endforeach()
  if(NOT KZ_LINKER STREQUAL "auto")
    message(FATAL_ERROR "KZ_LINKER=${KZ_LINKER}: the compiler cannot link with it")
  endif()
  message(STATUS "Linking with the compiler's default linker")
endfunction()
