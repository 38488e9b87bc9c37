# Injected into the project by scripts/fuzz (CMAKE_PROJECT_INCLUDE): every library is compiled
# with libFuzzer's coverage instrumentation and the sanitizers, and this folder's targets are
# added once the project's libraries exist.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang (scripts/fuzz sets it up)")
endif()
set(VELLOE_FUZZ_ENGINE libfuzzer)
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
set(VELLOE_FUZZ_TARGETS_FILE "${CMAKE_CURRENT_LIST_DIR}/FuzzTargets.cmake")
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL include "${VELLOE_FUZZ_TARGETS_FILE}")
