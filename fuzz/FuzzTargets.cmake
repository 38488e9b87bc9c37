# Fuzz targets of the decoders of outside bytes (included by fuzz/CMakeLists.txt in the test
# build and by FuzzProject.cmake in the fuzz build). Each targets/<name>.cpp holds one
# LLVMFuzzerTestOneInput and is built one of two ways:
#   - in the test build (tests/fuzz adds the fuzz folder): with ReplayMain.cpp, as fuzz_<name>, and
#     registered with CTest to replay corpus/<name> and run a few seconds of mutations of it, so
#     that a crash on a known input fails the test run;
#   - with VELLOE_FUZZ_ENGINE=libfuzzer (scripts/fuzz, clang with FuzzProject.cmake): linked with
#     libFuzzer for coverage-guided runs of any length.
get_filename_component(_fuzz_dir "${CMAKE_CURRENT_LIST_FILE}" DIRECTORY)
set(VELLOE_FUZZ_TARGETS
    note_pasteboard_payload
    data_persister
    rich_text_archive
    binary_value
    note_text
    json_reader
    paste_into_note
    rtf_reader
    archive_record
    archive_package
)
set(VELLOE_FUZZ_REPLAY_SECONDS 3 CACHE STRING "Seconds of mutations each fuzz target runs in the test run")

foreach(_target IN LISTS VELLOE_FUZZ_TARGETS)
  set(_exe fuzz_${_target})
  if(VELLOE_FUZZ_ENGINE STREQUAL "libfuzzer")
    add_executable(${_exe} ${_fuzz_dir}/targets/${_target}.cpp)
    target_link_options(${_exe} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${_exe} ${_fuzz_dir}/targets/${_target}.cpp ${_fuzz_dir}/ReplayMain.cpp)
    add_test(NAME fuzz.${_target}
             COMMAND ${_exe} --seconds=${VELLOE_FUZZ_REPLAY_SECONDS} "${_fuzz_dir}/corpus/${_target}")
    set_tests_properties(fuzz.${_target} PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
  target_include_directories(${_exe} PRIVATE "${_fuzz_dir}")
  target_link_libraries(${_exe} PRIVATE ziravaz attachments archive)
endforeach()

# The maker of the seed corpora (from the demo store); run by hand, its output is kept in corpus/.
if(NOT VELLOE_FUZZ_ENGINE STREQUAL "libfuzzer" AND TARGET velloe_store_tool)
  add_executable(fuzz_make_corpus ${_fuzz_dir}/MakeCorpus.cpp)
  target_include_directories(fuzz_make_corpus PRIVATE "${_fuzz_dir}")
  target_link_libraries(fuzz_make_corpus PRIVATE velloe_store_tool ziravaz attachments)
endif()
