# The layers, enforced by the compiler.
#
# Every module compiles against an include root of its own: a directory under
# the build tree (include_roots/<name>/) that holds one symbolic link for each
# source folder the module may see, e.g.
#   include_roots/kernel_engine/kernel/engine -> <source>/kernel/engine
#   include_roots/kernel_engine/shared        -> <source>/shared
# Sources keep their repository paths (#include "kernel/engine/tone_engine.h"),
# but a folder that is not in a module's view is simply not there, so
# #include "kernel/driver/..." from the engine fails with "No such file".
# Include roots are never passed on through target_link_libraries: linking a
# library (the runner links the driver to load it) does not let a module see
# its headers.
#
# kz_layer(<folder> [SEES <folders...>] [TESTS_SEE <folders...>]
#          [ENFORCED OFF])
#   declares what the module in <folder> may include besides itself, and what
#   its tests may include besides that. ENFORCED OFF gives the module (and its
#   tests) the whole source tree until it keeps to its layer.

get_filename_component(KZ_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(KZ_INCLUDE_ROOTS_DIR ${PROJECT_BINARY_DIR}/include_roots)

function(kz_layer folder)
  cmake_parse_arguments(ARG "" "ENFORCED" "SEES;TESTS_SEE" ${ARGN})
  if(NOT DEFINED ARG_ENFORCED)
    set(ARG_ENFORCED ON)
  endif()
  set_property(GLOBAL PROPERTY KZ_LAYER_DECLARED_${folder} ON)
  set_property(GLOBAL PROPERTY KZ_LAYER_SEES_${folder} ${folder} ${ARG_SEES})
  set_property(GLOBAL PROPERTY KZ_LAYER_TESTS_SEE_${folder} ${ARG_TESTS_SEE})
  set_property(GLOBAL PROPERTY KZ_LAYER_ENFORCED_${folder} ${ARG_ENFORCED})
  if(NOT ARG_ENFORCED)
    set_property(GLOBAL APPEND PROPERTY KZ_LAYERS_UNENFORCED ${folder})
  endif()
endfunction()

# kz_layer_view(<out-var> <folders...> [TESTS]): the folders the modules in
# <folders> may see together (their tests' view with TESTS), or "ALL" when one
# of them is not enforced.
function(kz_layer_view out)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  set(view)
  foreach(folder ${ARG_UNPARSED_ARGUMENTS})
    get_property(declared GLOBAL PROPERTY KZ_LAYER_DECLARED_${folder})
    if(NOT declared)
      message(FATAL_ERROR "${folder} has no kz_layer() row: say which folders it may include")
    endif()
    get_property(enforced GLOBAL PROPERTY KZ_LAYER_ENFORCED_${folder})
    if(NOT enforced)
      set(${out} ALL PARENT_SCOPE)
      return()
    endif()
    get_property(sees GLOBAL PROPERTY KZ_LAYER_SEES_${folder})
    list(APPEND view ${sees})
    if(ARG_TESTS)
      get_property(tests_see GLOBAL PROPERTY KZ_LAYER_TESTS_SEE_${folder})
      list(APPEND view ${tests_see})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES view)
  set(${out} ${view} PARENT_SCOPE)
endfunction()

# kz_include_root(<out-var> <name> <view>): makes include_roots/<name> hold a
# link to each folder of <view> and returns its path (the source root for a
# view of ALL). Made afresh at every configure, so a folder taken off a view
# stops being visible at once.
function(kz_include_root out name)
  set(view ${ARGN})
  if(view STREQUAL "ALL")
    set(${out} ${KZ_SOURCE_ROOT} PARENT_SCOPE)
    return()
  endif()
  set(root ${KZ_INCLUDE_ROOTS_DIR}/${name})
  set(${out} ${root} PARENT_SCOPE)
  get_property(made GLOBAL PROPERTY KZ_INCLUDE_ROOT_MADE_${name})
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY KZ_INCLUDE_ROOT_MADE_${name} ON)
  # Removes the links, never what they point to.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${view})
    if(NOT IS_DIRECTORY ${KZ_SOURCE_ROOT}/${folder})
      continue() # a module that does not exist yet
    endif()
    # A sub-module (platform/win32) is already there through its parent's link.
    set(inside_parent OFF)
    foreach(other ${view})
      if(folder MATCHES "^${other}/")
        set(inside_parent ON)
      endif()
    endforeach()
    if(inside_parent)
      continue()
    endif()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${KZ_SOURCE_ROOT}/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
endfunction()

# kz_layer_root(<out-var> <folders...> [TESTS]): the include root of the
# modules in <folders> (of their tests with TESTS).
function(kz_layer_root out)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  string(REPLACE ";" "+" name "${ARG_UNPARSED_ARGUMENTS}")
  string(REPLACE "/" "_" name "${name}")
  if(ARG_TESTS)
    kz_layer_view(view ${ARG_UNPARSED_ARGUMENTS} TESTS)
    string(APPEND name "-tests")
  else()
    kz_layer_view(view ${ARG_UNPARSED_ARGUMENTS})
  endif()
  kz_include_root(root ${name} ${view})
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# kz_use_layer(<target> <folders...> [TESTS]): compiles <target> against the
# include root of the modules in <folders> (of their tests with TESTS).
function(kz_use_layer target)
  kz_layer_root(root ${ARGN})
  target_include_directories(${target} PRIVATE ${root})
endfunction()
