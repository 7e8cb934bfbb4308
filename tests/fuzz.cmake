# Fuzz targets: one per parser of outside input, in tests/<deliverable>/fuzz/, each with its
# seed corpus in corpus/<name>/ beside it. With PHONE_FUZZ (clang, see scripts/fuzz) they
# are libFuzzer programs; otherwise each is linked with a driver that reads files, and the
# test run replays its corpus through it in the phone sandbox.
#
#   phone_fuzz_target(corblet_packet SOURCES packet_fuzz.cpp LIBS corblet_core)
set(PHONE_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/fuzz_replay.cpp)
set(PHONE_FUZZ_REPLAY_RUN ${CMAKE_SOURCE_DIR}/scripts/fuzz)
function(phone_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  if(PHONE_FUZZ)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer -rdynamic)
  else()
    target_sources(fuzz_${name} PRIVATE ${PHONE_FUZZ_REPLAY_MAIN})
    add_test(NAME fuzz_replay.${name}
      COMMAND ${PHONE_FUZZ_REPLAY_RUN} --replay $<TARGET_FILE:fuzz_${name}>
              ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
    set_tests_properties(fuzz_replay.${name} PROPERTIES ENVIRONMENT PHONE_BUILD=${CMAKE_BINARY_DIR})
  endif()
endfunction()
