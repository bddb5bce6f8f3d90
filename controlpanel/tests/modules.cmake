# A theme library for the applet's tests: it answers that dialogs have a
# texture and paints the parent's background in one colour, so pictures show
# whether the applet drew over it.
kz_test_module(kz_test_uxtheme FOR controlpanel WORD_SIZE 32 LAYER controlpanel TESTS
               SOURCES ${CMAKE_CURRENT_LIST_DIR}/modules/test_uxtheme.cpp
               EXPORTS IsThemeDialogTextureEnabled EnableThemeDialogTexture
                       DrawThemeParentBackground
               FILE_NAME uxtheme.dll)
if(TARGET kz_test_uxtheme)
  file(GLOB controlpanel_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp)
  foreach(test ${controlpanel_tests})
    get_filename_component(name ${test} NAME_WE)
    if(TARGET controlpanel_${name})
      add_dependencies(controlpanel_${name} kz_controlpanel_cpl)
    endif()
  endforeach()
endif()
