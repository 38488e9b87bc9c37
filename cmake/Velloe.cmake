# Layers, lowest first. A library sees the include roots of its own layer and the layers below;
# an include that reaches upward fails to compile.
set(VELLOE_LAYERS platform frameworks src apps tools)
set(VELLOE_INCLUDE_ROOTS_DIR "${CMAKE_BINARY_DIR}/velloe-include-roots")

# velloe_library(NAME [WHOLE_ARCHIVE] [DEPS lib...] [PRIVATE_DEPS lib...])
# One library per folder: every .cpp in the folder (not in subfolders named tests) is compiled.
# Headers are included from the layer root, e.g. #include "foundation/NSObject.h".
# Include roots: platform sees platform; frameworks sees platform and frameworks. An area of src
# sees platform, frameworks, and of src only itself and the areas it depends on (DEPS, followed
# through), so the areas form a DAG the compiler holds: velloe_check_layers() fills the area's
# root and fails the configuration on a dependency that reaches upward or goes round in a cycle.
# WHOLE_ARCHIVE: every object of the library is linked into its programs, also those nothing
# refers to (files that only register themselves from a static object).
function(velloe_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  _velloe_static_choices(ARG_DEPS)
  _velloe_static_choices(ARG_PRIVATE_DEPS)
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  get_filename_component(_layer_root "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
  get_filename_component(_layer "${_layer_root}" NAME)
  list(FIND VELLOE_LAYERS "${_layer}" _layer_index)
  if(_layer_index LESS 0)
    message(FATAL_ERROR "velloe_library(${name}): ${CMAKE_CURRENT_SOURCE_DIR} is not in a layer folder")
  endif()
  set(_includes "${CMAKE_SOURCE_DIR}/platform")
  if(_layer_index GREATER_EQUAL 1)
    list(APPEND _includes "${CMAKE_SOURCE_DIR}/frameworks")
  endif()
  if(_layer STREQUAL "src")
    list(APPEND _includes "${VELLOE_INCLUDE_ROOTS_DIR}/${name}")
  elseif(_layer_index GREATER_EQUAL 3)
    list(APPEND _includes "${CMAKE_SOURCE_DIR}/src" "${_layer_root}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VELLOE_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY VELLOE_LAYER_${name} ${_layer_index})
  set_property(GLOBAL PROPERTY VELLOE_DIR_${name} "${CMAKE_CURRENT_SOURCE_DIR}")
  set_property(GLOBAL PROPERTY VELLOE_DEPS_${name} ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  if(NOT _srcs)
    # Headers only (so far): nothing to compile, but users still get the include paths and deps.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${_includes})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
    return()
  endif()
  if(ARG_WHOLE_ARCHIVE)
    # Users link NAME, which stands for the archive linked whole.
    add_library(${name}_archive STATIC ${_srcs})
    target_include_directories(${name}_archive PUBLIC ${_includes})
    target_link_libraries(${name}_archive PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}_archive>")
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${_includes})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# A program that every request starts anew spends much of a short run in the dynamic loader: each
# shared library is mapped, its relocations applied, and every symbol it binds looked up through
# every library loaded before it. The programs of apps/ and tools/ (those with
# VELLOE_STATIC_LIBRARIES set, see velloe_link_programs()) therefore link the libraries they load
# at every start from their static archives: those found through pkg-config (SQLite, ICU, libpng,
# TurboJPEG, gumbo, libuuid, and zlib beneath libpng) and those named by the path of their shared
# library (libgif).
# Libraries and test programs keep the shared ones. Replaces, in the list named by `deps_var`, each
# dependency that has static archives beside its shared libraries with a choice made per program.
set(_VELLOE_SYSTEM_LIBRARIES m dl pthread rt c)
function(_velloe_static_archive name out)
  set(_archive "")
  if(NOT name IN_LIST _VELLOE_SYSTEM_LIBRARIES)
    find_library(_VELLOE_ARCHIVE_${name} NAMES "lib${name}.a" NO_CACHE)
    if(_VELLOE_ARCHIVE_${name})
      set(_archive "${_VELLOE_ARCHIVE_${name}}")
    endif()
  endif()
  set(${out} "${_archive}" PARENT_SCOPE)
endfunction()

# The static archive beside a shared library given by its path (/x/libz.so -> /x/libz.a), or "".
function(_velloe_archive_beside shared out)
  set(_archive "")
  if(shared MATCHES "^(.*)\\.so$")
    if(EXISTS "${CMAKE_MATCH_1}.a")
      set(_archive "${CMAKE_MATCH_1}.a")
    endif()
  endif()
  set(${out} "${_archive}" PARENT_SCOPE)
endfunction()

function(_velloe_static_choices deps_var)
  set(_result "")
  set(_static "$<BOOL:$<TARGET_PROPERTY:VELLOE_STATIC_LIBRARIES>>")
  foreach(_dep IN LISTS ${deps_var})
    set(_archives "")
    set(_needs "")
    if(_dep MATCHES "^PkgConfig::(.+)$")
      # Every library of the module needs its archive beside it (ICU: i18n, uc and data).
      set(_prefix "${CMAKE_MATCH_1}")
      foreach(_shared IN LISTS ${_prefix}_LINK_LIBRARIES)
        _velloe_archive_beside("${_shared}" _archive)
        if(NOT _archive)
          set(_archives "")
          break()
        endif()
        list(APPEND _archives "${_archive}")
      endforeach()
      # What the archives need in turn: zlib from its archive too, the C library's parts shared.
      set(_needs ${${_prefix}_STATIC_LIBRARIES})
      list(REMOVE_ITEM _needs ${${_prefix}_LIBRARIES})
      list(REMOVE_DUPLICATES _needs)
    elseif(IS_ABSOLUTE "${_dep}")
      _velloe_archive_beside("${_dep}" _archives)
    endif()
    if(NOT _archives)
      list(APPEND _result "${_dep}")
      continue()
    endif()
    foreach(_archive IN LISTS _archives)
      list(APPEND _result "$<${_static}:${_archive}>")
    endforeach()
    foreach(_need IN LISTS _needs)
      _velloe_static_archive("${_need}" _need_archive)
      if(_need_archive)
        list(APPEND _result "$<${_static}:${_need_archive}>")
      else()
        list(APPEND _result "$<${_static}:${_need}>")
      endif()
    endforeach()
    # The library's own sources are no program: they compile against the shared library.
    list(APPEND _result "$<$<NOT:${_static}>:${_dep}>")
  endforeach()
  set(${deps_var} ${_result} PARENT_SCOPE)
endfunction()

# velloe_link_programs(): after every target is declared. The programs of apps/ and tools/ link
# the libraries they load at start statically (see _velloe_static_choices) and, outside the
# sanitizer build, the C++ runtime too (libstdc++, libgcc), so that only the C library is left to
# load and bind. Their relocations are packed (DT_RELR) where the linker can: the loader then
# walks a bitmap instead of one entry per pointer. They also leave out the functions and data
# nothing reaches (--gc-sections): what a run touches is then packed into fewer pages, and each
# page a short run touches for the first time costs more than the code on it (the preview's page
# faults fall by a sixth). The sanitizer's runtime must come first and intercept the shared C++
# runtime, so that build keeps the compiler's defaults. Every program also links
# velloe_program_start, which maps its code in one step when it starts (apps/program_start).
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" VELLOE_LINKER_PACKS_RELOCATIONS)
function(velloe_link_programs)
  get_property(_subdirs DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY SUBDIRECTORIES)
  foreach(_dir IN LISTS _subdirs)
    if(NOT _dir MATCHES "^${CMAKE_SOURCE_DIR}/(apps|tools)/")
      continue()
    endif()
    get_property(_targets DIRECTORY "${_dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      get_target_property(_type ${_target} TYPE)
      if(NOT _type STREQUAL "EXECUTABLE")
        continue()
      endif()
      set_property(TARGET ${_target} PROPERTY VELLOE_STATIC_LIBRARIES ON)
      target_link_libraries(${_target} PRIVATE velloe_program_start)
      if(VELLOE_SANITIZE)
        # The sanitizer build's programs are run only by the tests, hundreds of times: linked at a
        # fixed address they skip the sanitizers' millions of relocations at each start, as the
        # test programs do (velloe_test()). Every other build keeps them position-independent.
        target_link_options(${_target} PRIVATE -no-pie)
      endif()
      if(NOT VELLOE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_link_options(${_target} PRIVATE -static-libstdc++ -static-libgcc "LINKER:--gc-sections")
        if(VELLOE_LINKER_PACKS_RELOCATIONS)
          target_link_options(${_target} PRIVATE "LINKER:-z,pack-relative-relocs")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()

# The velloe libraries among a library's direct dependencies.
function(_velloe_library_deps name out)
  get_property(_deps GLOBAL PROPERTY VELLOE_DEPS_${name})
  get_property(_all GLOBAL PROPERTY VELLOE_LIBRARIES)
  set(_result "")
  foreach(_dep IN LISTS _deps)
    if(_dep IN_LIST _all)
      list(APPEND _result ${_dep})
    endif()
  endforeach()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

# velloe_check_layers(): after every library is declared. Fails on a dependency on a higher layer
# or a cycle between areas, and fills each area's include root with its own folder and the
# folders of the areas it depends on.
# Also links the programs (velloe_link_programs), which needs every target declared too.
function(velloe_check_layers)
  velloe_link_programs()
  get_property(_all GLOBAL PROPERTY VELLOE_LIBRARIES)
  file(REMOVE_RECURSE "${VELLOE_INCLUDE_ROOTS_DIR}")
  foreach(_lib IN LISTS _all)
    get_property(_layer GLOBAL PROPERTY VELLOE_LAYER_${_lib})
    list(GET VELLOE_LAYERS ${_layer} _layer_name)
    _velloe_library_deps(${_lib} _deps)
    foreach(_dep IN LISTS _deps)
      get_property(_dep_layer GLOBAL PROPERTY VELLOE_LAYER_${_dep})
      if(_dep_layer GREATER _layer)
        list(GET VELLOE_LAYERS ${_dep_layer} _dep_layer_name)
        message(FATAL_ERROR "${_lib} (${_layer_name}) depends on ${_dep} of the higher layer ${_dep_layer_name}")
      endif()
    endforeach()
    if(NOT _layer_name STREQUAL "src")
      continue()
    endif()
    # The areas reached from this one, followed through; reaching itself again is a cycle.
    set(_reached "")
    set(_queue ${_deps})
    while(_queue)
      list(POP_FRONT _queue _next)
      if(_next STREQUAL _lib)
        message(FATAL_ERROR "The areas of src depend on each other in a cycle through ${_lib}")
      endif()
      if(_next IN_LIST _reached)
        continue()
      endif()
      list(APPEND _reached ${_next})
      _velloe_library_deps(${_next} _next_deps)
      list(APPEND _queue ${_next_deps})
    endwhile()
    set(_root "${VELLOE_INCLUDE_ROOTS_DIR}/${_lib}")
    file(MAKE_DIRECTORY "${_root}")
    foreach(_area IN LISTS _lib _reached)
      get_property(_area_layer GLOBAL PROPERTY VELLOE_LAYER_${_area})
      list(GET VELLOE_LAYERS ${_area_layer} _area_layer_name)
      if(_area_layer_name STREQUAL "src")
        get_property(_dir GLOBAL PROPERTY VELLOE_DIR_${_area})
        get_filename_component(_folder "${_dir}" NAME)
        file(CREATE_LINK "${_dir}" "${_root}/${_folder}" SYMBOLIC)
      endif()
    endforeach()
  endforeach()
endfunction()

# velloe_test(NAME LIBS lib...): one GoogleTest executable from every .cpp in the folder.
function(velloe_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT TARGET velloe_test_main)
    # Our own main: it lets background work finish before the statics are destroyed.
    add_library(velloe_test_main STATIC "${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp")
    target_link_libraries(velloe_test_main PUBLIC foundation GTest::gtest GTest::gmock)
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock velloe_test_main)
  # Every test runs in a process of its own. Linked position-independent, a sanitizer test
  # program applies some three million relocations at each start, one for each pointer in the
  # sanitizers' data beside every check, and so writes to every page of its 90 MB of data: most
  # of a short test's time. Linked at a fixed address it has none to apply, and reads only the
  # pages it uses. Address randomization guards programs that meet outside input; the test
  # programs read only their own fixtures.
  target_link_options(${name} PRIVATE -no-pie)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/tests")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VELLOE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# velloe_benchmark(NAME LIBS lib...)
function(velloe_benchmark name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
