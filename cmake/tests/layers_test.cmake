# Checks that the include roots keep each module to its layer: from a module's root a header of
# a folder the module may see is found, with everything it includes in turn; a header of a
# folder it may not see is not found. The header is any one from the folder, so the check does
# not depend on file names.
#   cmake -DCXX=<compiler> -DROOTS=<build>/include_roots -DSOURCE=<repository> -P layers_test.cmake

set(cases
  # include root        folder included   expected
  "shared               platform          hidden"
  "platform             shared            seen"
  "platform             sim               hidden"
  "platform             kernel/engine     hidden"
  "kernel_engine        shared            seen"
  "kernel_engine        platform          hidden"
  "kernel_engine        kernel/driver     hidden"
  "kernel_engine        sim               hidden"
  "kernel_blocks        kernel/engine     seen"
  "kernel_blocks        platform          hidden"
  "kernel_blocks        kernel/driver     hidden"
  "kernel_driver        kernel/engine     seen"
  "kernel_driver        platform          seen"
  "kernel_driver        sim               hidden"
  "kernel_driver-tests  sim               seen"
  "sim                  platform          seen"
  "sim                  kernel/driver     hidden"
  "sim                  kernel/engine     hidden"
  "tools                sim               seen"
  "tools                kernel/driver     hidden"
  "tools                kernel/engine     hidden"
  "devmgr               kernel/driver     hidden"
)

# The probe lives beside the roots: a quoted include looks in the including file's folder
# first, so in the repository it would find every header.
set(probe ${ROOTS}/../layers_probe/probe.cpp)
set(failures 0)
foreach(case ${cases})
  string(REGEX REPLACE " +" ";" case "${case}")
  list(GET case 0 root)
  list(GET case 1 folder)
  list(GET case 2 expected)
  if(NOT IS_DIRECTORY ${ROOTS}/${root})
    # Not built in this tree (its tests are off), or a layer not enforced yet.
    message(STATUS "skipped: ${root} has no include root here")
    continue()
  endif()
  file(GLOB_RECURSE headers RELATIVE ${SOURCE} ${SOURCE}/${folder}/*.h)
  list(FILTER headers EXCLUDE REGEX "/(tests|fuzz)/")
  if(NOT headers)
    message(STATUS "skipped: ${folder} has no headers")
    continue()
  endif()
  list(SORT headers)
  list(GET headers 0 header)
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -std=c++20 -E -I ${ROOTS}/${root} ${probe} -o /dev/null
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(expected STREQUAL "seen" AND NOT result EQUAL 0)
    message(SEND_ERROR "${root} cannot include ${header}:\n${errors}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "hidden" AND NOT errors MATCHES "${header}: No such file")
    message(SEND_ERROR "${root} can include ${header} (it must not)${errors}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "ok: ${root} ${expected} ${header}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} layer rule(s) broken")
endif()
