# The device-manager library in a module of its own, as the 32-bit applet and
# application-side library carry it.
kz_test_module(kz_devmgr_probe FOR devmgr WORD_SIZE 32 LAYER devmgr TESTS
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/modules/devmgr_probe.cpp
               LIBS kz_devmgr
               EXPORTS DevMgrProbeStart DevMgrProbeDevices DevMgrProbeStop
               FILE_NAME kzdevmgrprobe.dll)
