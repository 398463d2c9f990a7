# Helpers that give every component one target and a test twin.

set(TAVO_WARNINGS -Wall -Wextra)

# tavo_library(NAME n [SHARED] SRCS ... [DEPS ...] [PUBLIC_DEPS ...] [INCLUDE dir])
# Static unless SHARED; DEPS are private, PUBLIC_DEPS are needed by the public headers.
function(tavo_library)
  cmake_parse_arguments(T "SHARED" "NAME;INCLUDE" "SRCS;DEPS;PUBLIC_DEPS" ${ARGN})
  if(T_SHARED)
    add_library(${T_NAME} SHARED ${T_SRCS})
  else()
    add_library(${T_NAME} STATIC ${T_SRCS})
  endif()
  target_compile_options(${T_NAME} PRIVATE ${TAVO_WARNINGS})
  if(T_INCLUDE)
    target_include_directories(${T_NAME} PUBLIC ${T_INCLUDE})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} PUBLIC ${T_PUBLIC_DEPS})
endfunction()

# tavo_tests(DIR dir DEPS ... [LABELS ...])
# One test executable per dir/*_test.cpp (plus dir/*_fixture.cpp helpers shared by them).
function(tavo_tests)
  cmake_parse_arguments(T "" "DIR" "DEPS;LABELS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${T_DIR}/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${T_DIR}/*_fixture.cpp)
  foreach(_src ${_tests})
    get_filename_component(_base ${_src} NAME_WE)
    # Target names carry the label so equal file names in two layers do not collide.
    if(T_LABELS)
      list(GET T_LABELS 0 _prefix)
      set(_name ${_prefix}_${_base})
    else()
      set(_name ${_base})
    endif()
    add_executable(${_name} ${_src} ${_support})
    set_target_properties(${_name} PROPERTIES OUTPUT_NAME ${_base})
    target_compile_options(${_name} PRIVATE ${TAVO_WARNINGS})
    target_link_libraries(${_name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    # The test's own folder, for the files beside it (__FILE__ may be relative to the build).
    target_compile_definitions(${_name} PRIVATE TAVO_TEST_DIR="${T_DIR}/")
    add_test(NAME ${_name} COMMAND ${_name})
    set_tests_properties(${_name} PROPERTIES
      ENVIRONMENT "TAVO_PUBLIC_IP=127.0.0.1"
      TIMEOUT 300
      LABELS "${T_LABELS}")
  endforeach()
endfunction()

# tavo_fuzz_replay(NAME <fuzzer> SRCS <sources> LIBS <libraries> [DEFS <definitions>] [INCLUDE <dirs>])
# In a build without libFuzzer (any compiler, the sanitizer builds included), builds the fuzz target
# as a plain program over tests/fuzz/replay_main.cpp and adds the test fuzz_replay_<fuzzer>, which
# feeds it every seed of corpus/<fuzzer>/ beside the target's source once.
function(tavo_fuzz_replay)
  cmake_parse_arguments(F "" "NAME" "SRCS;LIBS;DEFS;INCLUDE" ${ARGN})
  set(_corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
  if(NOT IS_DIRECTORY ${_corpus})
    message(FATAL_ERROR "fuzz target ${F_NAME} has no seed corpus (${_corpus})")
  endif()
  add_executable(${F_NAME}_replay ${F_SRCS} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_include_directories(${F_NAME}_replay PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src ${F_INCLUDE})
  target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS})
  if(F_DEFS)
    target_compile_definitions(${F_NAME}_replay PRIVATE ${F_DEFS})
  endif()
  add_test(NAME fuzz_replay_${F_NAME} COMMAND ${F_NAME}_replay ${_corpus})
  set_tests_properties(fuzz_replay_${F_NAME} PROPERTIES TIMEOUT 300 LABELS "fuzz")
endfunction()
