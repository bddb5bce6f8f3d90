# Run by ctest as it reads the tests (see KzTestRegistration.cmake): lists the
# GoogleTest executable's tests and registers them, one CTest test per suite or
# chunk of a suite, or per case with KZ_TEST_CASES=1. Set before including:
# KZ_TEST_EXECUTABLE, KZ_TEST_TARGET, KZ_TEST_LABEL, KZ_TEST_WORKING_DIR,
# KZ_TEST_LIST_BASE (path prefix of the kept lists), KZ_TEST_CHUNK, KZ_TEST_CMAKE,
# KZ_TEST_CONCURRENT (GoogleTest filter patterns of the cases that run host
# threads at once) and KZ_TEST_CONCURRENT_ONLY (register only those).

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

if("$ENV{KZ_TEST_CASES}" STREQUAL "" OR "$ENV{KZ_TEST_CASES}" STREQUAL "0")
  set(kz_test_mode suites)
else()
  set(kz_test_mode cases)
endif()
set(kz_test_list_file ${KZ_TEST_LIST_BASE}_${kz_test_mode}.cmake)

# The concurrent cases' patterns as regular expressions (* any run, ? one character).
set(kz_concurrent_regexes)
foreach(pattern ${KZ_TEST_CONCURRENT})
  string(REPLACE "." "\\." regex "${pattern}")
  string(REPLACE "*" ".*" regex "${regex}")
  string(REPLACE "?" "." regex "${regex}")
  list(APPEND kz_concurrent_regexes "^${regex}$")
endforeach()

# Appends one add_test() and its properties to `script`, labelled with the
# module's folder and the caller's `extra_labels`.
function(kz_test_add name)
  set(args)
  foreach(arg ${ARGN})
    string(APPEND args " [==[${arg}]==]")
  endforeach()
  set(labels ${KZ_TEST_LABEL} ${extra_labels})
  string(APPEND script
         "add_test([==[${name}]==] [==[${KZ_TEST_EXECUTABLE}]==]${args})\n"
         "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${labels}]==]"
         " WORKING_DIRECTORY [==[${KZ_TEST_WORKING_DIR}]==])\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# Adds the pending group of small suites as one test: named after its suite when
# it holds one, else "<first suite>..<last suite>".
macro(kz_test_add_group)
  if(group)
    string(REPLACE ";" ":" group_filter "${group}")
    if(group_first STREQUAL group_last)
      kz_test_add(${group_first} --gtest_filter=${group_filter})
    else()
      kz_test_add("${group_first}..${group_last}" --gtest_filter=${group_filter})
    endif()
  endif()
endmacro()

# Writes the list file from the executable's --gtest_list_tests. False in `ok`
# when the executable could not list its tests.
function(kz_test_write_list ok)
  execute_process(COMMAND ${KZ_TEST_EXECUTABLE} --gtest_list_tests
                  WORKING_DIRECTORY ${KZ_TEST_WORKING_DIR} TIMEOUT 60
                  OUTPUT_VARIABLE output RESULT_VARIABLE result ERROR_QUIET)
  if(NOT result EQUAL 0)
    set(${ok} FALSE PARENT_SCOPE)
    return()
  endif()
  # Comments after a name ("# GetParam() = ...") may hold anything, brackets and
  # semicolons included: neither may reach a CMake list.
  string(REGEX REPLACE "  #[^\n]*" "" output "${output}")
  string(REGEX REPLACE "[][;]" "_" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")

  # Suites in order, with their enabled cases in `cases_<index>`; the cases that
  # match a concurrent pattern apart, in `concurrent_cases`, and which patterns
  # matched, in `matched`.
  set(suites)
  set(suite_count 0)
  set(concurrent_cases)
  set(matched)
  foreach(line ${lines})
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.$")
      set(suite ${CMAKE_MATCH_1})
      list(APPEND suites ${suite})
      math(EXPR suite_count "${suite_count} + 1")
      set(cases_${suite_count})
      set(suite_disabled OFF)
      if(suite MATCHES "(^|/)DISABLED_")
        set(suite_disabled ON)
      endif()
    elseif(line MATCHES "^  ([A-Za-z0-9_/]+) *$" AND suite_count GREATER 0)
      set(case ${CMAKE_MATCH_1})
      if(NOT suite_disabled AND NOT case MATCHES "^DISABLED_")
        set(is_concurrent FALSE)
        foreach(regex ${kz_concurrent_regexes})
          if("${suite}.${case}" MATCHES "${regex}")
            set(is_concurrent TRUE)
            list(APPEND matched "${regex}")
          endif()
        endforeach()
        if(is_concurrent)
          list(APPEND concurrent_cases ${suite}.${case})
        elseif(NOT KZ_TEST_CONCURRENT_ONLY)
          list(APPEND cases_${suite_count} ${case})
        endif()
      endif()
    endif()
  endforeach()

  set(script "")
  set(index 0)
  # Small suites side by side share a process, up to KZ_TEST_CHUNK cases in all:
  # the group's suites, its case count and its first and last suite's names.
  set(group)
  set(group_cases 0)
  set(group_first)
  set(group_last)
  foreach(suite ${suites})
    math(EXPR index "${index} + 1")
    set(cases ${cases_${index}})
    list(LENGTH cases count)
    if(count EQUAL 0)
      continue()
    endif()
    if(kz_test_mode STREQUAL "cases")
      foreach(case ${cases})
        kz_test_add(${suite}.${case} --gtest_filter=${suite}.${case})
      endforeach()
    elseif(count LESS_EQUAL KZ_TEST_CHUNK)
      math(EXPR together "${group_cases} + ${count}")
      if(together GREATER KZ_TEST_CHUNK)
        kz_test_add_group()
        set(group)
        set(group_cases 0)
      endif()
      if(NOT group)
        set(group_first ${suite})
      endif()
      list(APPEND group ${suite}.*)
      set(group_last ${suite})
      math(EXPR group_cases "${group_cases} + ${count}")
    else()
      # Even chunks of at most KZ_TEST_CHUNK cases.
      math(EXPR chunks "(${count} + ${KZ_TEST_CHUNK} - 1) / ${KZ_TEST_CHUNK}")
      set(i 0)
      foreach(case ${cases})
        math(EXPR chunk "${i} * ${chunks} / ${count} + 1")
        list(APPEND filter_${chunk} ${suite}.${case})
        math(EXPR i "${i} + 1")
      endforeach()
      foreach(chunk RANGE 1 ${chunks})
        string(REPLACE ";" ":" filter "${filter_${chunk}}")
        set(filter_${chunk})
        kz_test_add("${suite}#${chunk}" "--gtest_filter=${filter}")
      endforeach()
    endif()
  endforeach()
  kz_test_add_group()
  # The cases that run host threads at once, in one process (a test each with
  # KZ_TEST_CASES=1), labelled `concurrent` too.
  set(extra_labels concurrent)
  if(concurrent_cases AND kz_test_mode STREQUAL "cases")
    foreach(case ${concurrent_cases})
      kz_test_add(${case} --gtest_filter=${case})
    endforeach()
  elseif(concurrent_cases)
    string(REPLACE ";" ":" filter "${concurrent_cases}")
    kz_test_add(${KZ_TEST_TARGET}/concurrent --gtest_filter=${filter})
  endif()
  # A pattern that matches no case (a case renamed or gone) fails a test.
  foreach(pattern ${KZ_TEST_CONCURRENT})
    list(FIND KZ_TEST_CONCURRENT "${pattern}" at)
    list(GET kz_concurrent_regexes ${at} regex)
    if(NOT regex IN_LIST matched)
      string(APPEND script
             "add_test([==[${KZ_TEST_TARGET}/concurrent_unmatched:${pattern}]==] "
             "[==[${KZ_TEST_CMAKE}]==] -E false)\n"
             "set_tests_properties([==[${KZ_TEST_TARGET}/concurrent_unmatched:${pattern}]==] "
             "PROPERTIES LABELS [==[${KZ_TEST_LABEL};concurrent]==])\n")
    endif()
  endforeach()
  file(WRITE ${kz_test_list_file} "${script}")
  set(${ok} TRUE PARENT_SCOPE)
endfunction()

if(NOT EXISTS ${KZ_TEST_EXECUTABLE})
  add_test(${KZ_TEST_TARGET}_NOT_BUILT ${KZ_TEST_TARGET}_NOT_BUILT)
else()
  set(kz_test_listed TRUE)
  if(NOT EXISTS ${kz_test_list_file}
     OR NOT ${kz_test_list_file} IS_NEWER_THAN ${KZ_TEST_EXECUTABLE}
     OR NOT ${kz_test_list_file} IS_NEWER_THAN ${KZ_TEST_LIST_BASE}_include.cmake
     OR NOT ${kz_test_list_file} IS_NEWER_THAN ${CMAKE_CURRENT_LIST_FILE})
    kz_test_write_list(kz_test_listed)
  endif()
  if(kz_test_listed)
    include(${kz_test_list_file})
  else()
    # The executable fails before any test runs: one test that runs the listing
    # again, so that the failure shows with its output.
    add_test(${KZ_TEST_TARGET}_cannot_list_tests ${KZ_TEST_EXECUTABLE} --gtest_list_tests)
    set_tests_properties(${KZ_TEST_TARGET}_cannot_list_tests PROPERTIES
                         LABELS ${KZ_TEST_LABEL} WORKING_DIRECTORY ${KZ_TEST_WORKING_DIR})
  endif()
endif()
cmake_policy(POP)
