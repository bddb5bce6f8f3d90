# The module the loader's tests load: one source built for each word size.
foreach(bits 32 64)
  kz_test_module(kz_probe${bits} FOR platform/module WORD_SIZE ${bits} LAYER platform/module TESTS
                 SOURCES ${CMAKE_CURRENT_LIST_DIR}/modules/probe_module.cpp
                 EXPORTS ProbeBump ProbeCounters ProbeInstance ProbeImage
                 FILE_NAME kzprobe${bits}.dll)
endforeach()
