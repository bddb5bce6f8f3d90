# Helpers shared by every module's CMakeLists.txt.
#
# kz_module_sources(<out-var> <dir>): the .cpp files of a module folder and its
# sub-folders, leaving out tests/ and fuzz/.
function(kz_module_sources out dir)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER found EXCLUDE REGEX "/(tests|fuzz)/")
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# kz_module_tests(<dir> LIBS <libs...>): one GoogleTest executable per
# tests/*_test.cpp file, registered with CTest. A folder tests/support/ holds
# fixtures shared by the module's tests and is compiled into each of them.
function(kz_module_tests dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/tests/support/*.cpp)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  string(REPLACE "/" "_" prefix ${rel})
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${test} ${support})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endforeach()
endfunction()

# kz_module_library(<target> <dirs...> DEPS <libs...>): a static library built
# from the module folders' sources (an interface library while a module has
# none yet), with the repository root as include root.
function(kz_module_library target)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(all)
  foreach(dir ${ARG_DIRS})
    kz_module_sources(found ${dir})
    list(APPEND all ${found})
  endforeach()
  if(all)
    add_library(${target} STATIC ${all})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
