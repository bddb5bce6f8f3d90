# Checks that the build keeps each module to its layer, with the compile commands the build
# really uses (compile_commands.json): compiled as a module's source is, a header from a folder
# the module may see is found, with everything it includes in turn; a header from a folder it may
# not see is not found. The header is any one from the folder, so the check does not depend on
# file names.
#   cmake -DCOMMANDS=<build>/compile_commands.json -DSOURCE=<repository> -DWORK=<scratch folder>
#         -DUNENFORCED=<folders whose layer is off, comma-separated> -P layers_test.cmake

cmake_minimum_required(VERSION 3.25)

set(cases
  # sources of          include from      expected
  "shared/tests         platform          hidden"
  "platform             shared            seen"
  "platform             sim               hidden"
  "platform             kernel/engine     hidden"
  "platform/tests       sim               hidden"
  "platform/win32/tests sim               hidden"
  "kernel/engine        shared            seen"
  "kernel/engine        platform          hidden"
  "kernel/engine        kernel/driver     hidden"
  "kernel/engine        sim               hidden"
  "kernel/blocks        kernel/engine     seen"
  "kernel/blocks        platform          hidden"
  "kernel/blocks        kernel/driver     hidden"
  "kernel/driver        kernel/engine     seen"
  "kernel/driver        platform          seen"
  "kernel/driver        sim               hidden"
  "kernel/driver/tests  sim               seen"
  "sim                  platform          seen"
  "sim                  kernel/driver     hidden"
  "sim                  kernel/engine     hidden"
  "sim/tests            kernel/driver     hidden"
  "devmgr               platform          seen"
  "devmgr               kernel/driver     hidden"
  "devmgr               kernel/engine     hidden"
  "tools                sim               seen"
  "tools                devmgr            seen"
  "tools                kernel/driver     hidden"
  "tools                kernel/engine     hidden"
)

string(REPLACE "," ";" UNENFORCED "${UNENFORCED}")

# "command" and "file" lines of compile_commands.json, in the order CMake writes them.
file(STRINGS ${COMMANDS} lines REGEX "^  \"(command|file)\": ")
set(commands)
set(files)
foreach(line ${lines})
  if(line MATCHES "^  \"command\": \"(.*)\",?$")
    string(REPLACE "\\\"" "\"" command "${CMAKE_MATCH_1}")
    list(APPEND commands "${command}")
  elseif(line MATCHES "^  \"file\": \"(.*)\",?$")
    set(file "${CMAKE_MATCH_1}")
    # A unity source of a batch of sources stands for the folder of the first it includes.
    if(file MATCHES "/Unity/unity_[^/]*\\.cxx$" AND EXISTS "${file}")
      file(STRINGS "${file}" included REGEX "^#include \"")
      list(GET included 0 first)
      string(REGEX REPLACE "^#include \"(.*)\"$" "\\1" member "${first}")
      # Members are included by paths relative to the batch's folder.
      get_filename_component(unity_dir "${file}" DIRECTORY)
      get_filename_component(file "${member}" ABSOLUTE BASE_DIR "${unity_dir}")
    endif()
    list(APPEND files "${file}")
  endif()
endforeach()

# The compile command of a source in <sources> (tests only when <sources> ends in /tests), as a
# list of arguments without its source, output and dependency-file arguments.
function(command_for out sources)
  set(${out} "" PARENT_SCOPE)
  list(LENGTH files count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET files ${i} file)
    if(NOT file MATCHES "^${SOURCE}/${sources}/" OR
       (NOT sources MATCHES "/tests$" AND file MATCHES "/tests/"))
      continue()
    endif()
    list(GET commands ${i} command)
    separate_arguments(args UNIX_COMMAND "${command}")
    set(kept)
    set(skip_next OFF)
    foreach(arg ${args})
      if(skip_next)
        set(skip_next OFF)
      elseif(arg MATCHES "^-(o|c|MT|MF)$")
        set(skip_next ON)
      elseif(NOT arg STREQUAL "-MD")
        list(APPEND kept "${arg}")
      endif()
    endforeach()
    set(${out} "${kept}" PARENT_SCOPE)
    return()
  endforeach()
endfunction()

# The probe lives in the scratch folder: a quoted include looks in the including file's folder
# first, so in the repository it would find every header.
set(probe ${WORK}/layers_probe.cpp)
set(failures 0)
foreach(case ${cases})
  string(REGEX REPLACE " +" ";" case "${case}")
  list(GET case 0 sources)
  list(GET case 1 folder)
  list(GET case 2 expected)
  string(REGEX REPLACE "/.*" "" module_top "${sources}")
  if(sources IN_LIST UNENFORCED OR module_top IN_LIST UNENFORCED)
    message(STATUS "skipped: ${sources} does not keep to its layer yet")
    continue()
  endif()
  command_for(command ${sources})
  if(NOT command)
    message(STATUS "skipped: no source of ${sources} is built here")
    continue()
  endif()
  file(GLOB_RECURSE headers RELATIVE ${SOURCE} ${SOURCE}/${folder}/*.h)
  list(FILTER headers EXCLUDE REGEX "/(tests|fuzz)/")
  list(SORT headers)
  # The probe is a header that includes nothing outside its own folder, so that what it shows is
  # whether the folder itself is seen, not whether the headers it includes are.
  list(GET headers 0 header)
  foreach(candidate ${headers})
    file(STRINGS ${SOURCE}/${candidate} includes REGEX "^#include \"")
    list(FILTER includes EXCLUDE REGEX "^#include \"${folder}/")
    if(NOT includes)
      set(header ${candidate})
      break()
    endif()
  endforeach()
  file(WRITE ${probe} "#include \"${header}\"\n")
  execute_process(COMMAND ${command} -E ${probe} -o /dev/null WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(expected STREQUAL "seen" AND NOT result EQUAL 0)
    message(SEND_ERROR "${sources} cannot include ${header}:\n${errors}")
    math(EXPR failures "${failures} + 1")
  elseif(expected STREQUAL "hidden" AND NOT errors MATCHES "${header}: No such file")
    message(SEND_ERROR "${sources} can include ${header}, which its layer must not see\n${errors}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "ok: ${sources} ${expected} ${header}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} layer rule(s) broken")
endif()
