# The in-process server that COM's tests create objects of.
kz_test_module(kz_com_probe FOR platform/com WORD_SIZE 64 LAYER platform/com TESTS
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/modules/com_probe.cpp
               EXPORTS DllGetClassObject DllCanUnloadNow
               FILE_NAME kzcomprobe.dll)
