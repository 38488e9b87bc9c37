# velloe_library(NAME [DEPS lib...] [PRIVATE_DEPS lib...])
# One library per folder: every .cpp in the folder (not in subfolders named tests) is compiled.
# Headers are included from the layer root, e.g. #include "foundation/NSObject.h".
function(velloe_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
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
