# The applet that the Control Panel host's tests load.
kz_test_module(kz_test_applet FOR platform/shell WORD_SIZE 32 LAYER platform/shell TESTS
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/modules/test_applet.cpp
               EXPORTS CPlApplet KzModuleResourceTable DllMain
               FILE_NAME kztestapplet.cpl)
