# Shared libraries of the simulated machine and the modules that its programs load.
#
# A module (an ASIO driver, the Control Panel applet, the application-side library, a test's
# library) is a real shared library that a simulated program loads with LoadLibrary
# (platform/module/). The loader maps a private copy of the file for every simulated process that
# loads it, so each process has the module's statics for itself. For that to hold:
# - the stand-in and the simulated machine are shared libraries (kz_platform, kz_sim) that the
#   host program and every module link: one instance of each in the host process;
# - a module exports only its entry points (a version script); everything else it defines binds
#   inside its own copy;
# - module code is built without GNU unique symbols (-fno-gnu-unique), which would otherwise merge
#   inline and template statics across the copies.
# The loader reads the module's word size (32 or 64) from a mark section that kz_shared_module
# adds, and refuses a file without one.

# Name of the mark section and its text; platform/module/module_file.cpp reads them.
set(KZ_MODULE_MARK_SECTION ".kz_module")

# kz_shared_library_from(<target> <static-target>): a shared library holding every object of a
# static library (built position-independent for it). Consumers link <target>; the static one
# stays an implementation detail. Thread-local variables keep the initial-exec model, since the
# library is always loaded with the program, never by dlopen.
function(kz_shared_library_from target static)
  kz_module_library_targets(compiled ${static})
  foreach(part ${compiled})
    set_target_properties(${part} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${part} PRIVATE -ftls-model=initial-exec)
  endforeach()
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_shared.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// ${target}: every object of ${static} (KzSharedModule.cmake).\n")
  add_library(${target} SHARED ${stub})
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${static}>")
  get_target_property(deps ${static} LINK_LIBRARIES)
  if(deps)
    target_link_libraries(${target} PUBLIC ${deps})
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# kz_module_code(<static-target>): makes a static library fit to be linked into modules
# (position-independent, no GNU unique symbols). kz_shared_module refuses a static library
# without it.
function(kz_module_code static)
  set_target_properties(${static} PROPERTIES KZ_MODULE_CODE ON)
  kz_module_library_targets(compiled ${static})
  foreach(part ${compiled})
    set_target_properties(${part} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_compile_options(${part} PRIVATE -fno-gnu-unique)
  endforeach()
endfunction()

# kz_shared_module(<target> WORD_SIZE 32|64 LAYER <folder> [TESTS] SOURCES <files...>
#                  EXPORTS <names...> [LIBS <libs...>] [FILE_NAME <name.ext>] [OUTPUT_DIRECTORY <dir>])
# builds a module from its sources: compiled against the include root of <folder> (of its tests
# with TESTS), linked with kz_platform and LIBS (static libraries marked with kz_module_code, or
# shared ones), exporting DllMain (when it has one) and EXPORTS (extern "C" names) only.
# FILE_NAME names the file (default: <target>.dll).
function(kz_shared_module target)
  cmake_parse_arguments(ARG "TESTS" "WORD_SIZE;LAYER;FILE_NAME;OUTPUT_DIRECTORY"
                        "SOURCES;EXPORTS;LIBS" ${ARGN})
  if(NOT ARG_WORD_SIZE MATCHES "^(32|64)$")
    message(FATAL_ERROR "kz_shared_module(${target}): WORD_SIZE must be 32 or 64")
  endif()
  if(NOT ARG_LAYER OR NOT ARG_SOURCES)
    message(FATAL_ERROR "kz_shared_module(${target}): give LAYER and SOURCES")
  endif()
  foreach(lib ${ARG_LIBS})
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      get_target_property(fit ${lib} KZ_MODULE_CODE)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT fit)
        message(FATAL_ERROR "kz_shared_module(${target}): ${lib} is static and not built for "
                            "modules; call kz_module_code(${lib}) where it is made")
      endif()
    endif()
  endforeach()

  set(mark ${CMAKE_CURRENT_BINARY_DIR}/${target}_mark.cpp)
  file(CONFIGURE OUTPUT ${mark} CONTENT
"// The module mark of ${target} (KzSharedModule.cmake): the loader reads the word size here.
extern \"C\" __attribute__((section(\"${KZ_MODULE_MARK_SECTION}\"), used, visibility(\"hidden\")))
const unsigned char kzModuleMark[16] = {'K', 'Z', 'M', 'O', 'D', 'U', 'L', 'E', ${ARG_WORD_SIZE}, 0, 0, 0, 1, 0, 0, 0};
")
  set(exports "DllMain")
  list(APPEND exports ${ARG_EXPORTS})
  list(JOIN exports "; " exported)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  file(CONFIGURE OUTPUT ${script} CONTENT "{ global: ${exported}; local: *; };\n")

  add_library(${target} MODULE ${ARG_SOURCES} ${mark})
  if(ARG_TESTS)
    kz_use_layer(${target} ${ARG_LAYER} TESTS)
  else()
    kz_use_layer(${target} ${ARG_LAYER})
  endif()
  target_compile_options(${target} PRIVATE -fno-gnu-unique)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} kz_platform)
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
  if(NOT ARG_FILE_NAME)
    set(ARG_FILE_NAME ${target}.dll)
  endif()
  get_filename_component(stem ${ARG_FILE_NAME} NAME_WLE)
  get_filename_component(extension ${ARG_FILE_NAME} LAST_EXT)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${stem} SUFFIX "${extension}")
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
endfunction()

# kz_test_module(<target> FOR <folder> ...): a module for the tests of the module folder <folder>
# (the arguments of kz_shared_module follow), built only when those tests are, into the folder
# where it is declared, which must be where kz_module_tests makes the folder's test executable,
# so a test finds it beside itself. The executable depends on it, whichever is declared first.
function(kz_test_module target)
  cmake_parse_arguments(ARG "" "FOR" "" ${ARGN})
  kz_module_tests_built(built ${ARG_FOR})
  if(NOT built)
    return()
  endif()
  kz_shared_module(${target} ${ARG_UNPARSED_ARGUMENTS} OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  kz_module_tests_target(tests ${ARG_FOR})
  if(TARGET ${tests})
    add_dependencies(${tests} ${target})
  else()
    set_property(GLOBAL APPEND PROPERTY KZ_TEST_MODULES_${tests} ${target})
  endif()
endfunction()
