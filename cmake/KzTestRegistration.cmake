# Registers a GoogleTest executable's tests with CTest.
#
# Every CTest test is a process, and a process costs more than most test cases
# (tens of milliseconds to start on a loaded or virtual machine, more under the
# sanitizers). So by default a test suite is one CTest test, named after the
# suite ("UsbDeviceTest", "AllModels/UsbDeviceStartEveryModel") and run with
# --gtest_filter=<suite>.*; a suite of more than KZ_TEST_CHUNK cases is split
# into even chunks, named <suite>#1, <suite>#2..., so that the long
# parameterised sweeps still spread over the processors, and small suites
# written side by side share one test of at most KZ_TEST_CHUNK cases, named
# "<first suite>..<last suite>" (one suite alone keeps its name). A failed test
# shows GoogleTest's own output, with its list of the cases that failed.
#
# KZ_TEST_CASES=1 in the environment of ctest registers each case on its own,
# named <suite>.<case> as GoogleTest names it, to pick single cases by name:
#   KZ_TEST_CASES=1 ctest -R 'UsbDeviceTest.StartsWithTheVendorRequests'
#
# The list is read from the executable (--gtest_list_tests) when ctest starts
# and kept beside it until the executable changes, as gtest_discover_tests does
# in its PRE_TEST mode.

set(KZ_TEST_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KzTestList.cmake)
set(KZ_TEST_CHUNK 16 CACHE STRING "Cases of one test suite run in one CTest test (more are split)")

# KZ_TEST_CONCURRENT_ONLY registers only the cases that run host threads at
# once (kz_module_tests' CONCURRENT, label `concurrent`): what the ThreadSanitizer
# tree runs (scripts/test.sh --tsan).
option(KZ_TEST_CONCURRENT_ONLY "Build and register only the tests that run host threads at once" OFF)

# kz_register_gtest_suites(<target> <label> [<concurrent patterns>]): registers
# <target>'s tests, labelled <label>, run in the current binary directory; the
# cases matching the patterns (a list of GoogleTest filter patterns) together
# as one test "<target>/concurrent", labelled `concurrent` too.
function(kz_register_gtest_suites target label)
  set(concurrent "${ARGV2}")
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"set(KZ_TEST_EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
set(KZ_TEST_TARGET [==[${target}]==])
set(KZ_TEST_LABEL [==[${label}]==])
set(KZ_TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(KZ_TEST_LIST_BASE [==[${base}]==])
set(KZ_TEST_CHUNK ${KZ_TEST_CHUNK})
set(KZ_TEST_CONCURRENT [==[${concurrent}]==])
set(KZ_TEST_CMAKE [==[${CMAKE_COMMAND}]==])
set(KZ_TEST_CONCURRENT_ONLY ${KZ_TEST_CONCURRENT_ONLY})
include([==[${KZ_TEST_LIST_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
