# velloe_library(NAME [WHOLE_ARCHIVE] [DEPS lib...] [PRIVATE_DEPS lib...])
# One library per folder: every .cpp in the folder (not in subfolders named tests) is compiled.
# Headers are included from the layer root, e.g. #include "foundation/NSObject.h".
# WHOLE_ARCHIVE: every object of the library is linked into its programs, also those nothing
# refers to (files that only register themselves from a static object).
function(velloe_library name)
  cmake_parse_arguments(ARG "WHOLE_ARCHIVE" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  get_filename_component(_layer_root "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
  set(_includes "${_layer_root}" "${CMAKE_SOURCE_DIR}/platform" "${CMAKE_SOURCE_DIR}/frameworks" "${CMAKE_SOURCE_DIR}/src")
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

# velloe_test(NAME LIBS lib...): one GoogleTest executable from every .cpp in the folder.
function(velloe_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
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
