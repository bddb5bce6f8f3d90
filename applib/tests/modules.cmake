# The library's thread table in a module of its own, as a 32-bit program
# loads the library: each program that loads it has its own table and ids.
kz_test_module(kz_applib_probe FOR applib WORD_SIZE 32 LAYER applib TESTS
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/modules/applib_probe.cpp
               LIBS kz_applib
               EXPORTS TaliqProbeStartThread TaliqProbeWait TaliqProbeEnd
               FILE_NAME kzapplibprobe.dll)
