# partition_unit_tests(<model> <sources...>): one test executable per tests/*_test.cpp of the
# calling folder over the model's code (compiled once, without contraction), linked as a
# partition is; label "models".
function(partition_unit_tests model)
  add_library(${model}_objects OBJECT ${ARGN})
  target_compile_options(${model}_objects PRIVATE ${TAVO_WARNINGS} ${TAVO_MODEL_FP_OPTIONS})
  target_include_directories(${model}_objects PRIVATE ${TAVO_MODELS_DIR} ${PROJECT_SOURCE_DIR}/platform)
  target_link_libraries(${model}_objects PRIVATE TavoPartitionCommon TavoPhasor TavoSimulink)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(_t ${_tests})
    get_filename_component(_b ${_t} NAME_WE)
    add_executable(models_${_b} ${_t} $<TARGET_OBJECTS:${model}_objects>
                   ${PROJECT_SOURCE_DIR}/src/executive/tests/startup_doubles_fixture.cpp)
    set_target_properties(models_${_b} PROPERTIES OUTPUT_NAME ${_b})
    tavo_partition_link(models_${_b})
    tavo_partition_doubles(models_${_b})
    target_include_directories(models_${_b} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(models_${_b} PRIVATE GTest::gtest GTest::gtest_main)
    add_test(NAME models_${_b} COMMAND models_${_b})
    set_tests_properties(models_${_b} PROPERTIES ENVIRONMENT "TAVO_PUBLIC_IP=127.0.0.1" TIMEOUT 120 LABELS "models")
  endforeach()
endfunction()

# partition_process_test(<model> <script arguments...>): the lone-process variant
# <model>_under_doubles run by common/tests/partition_process_test.py beside a machine root.
function(partition_process_test model)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT (TARGET ${model}_under_doubles AND TARGET tavo_node AND TARGET watchdog AND Python3_Interpreter_FOUND))
    return()
  endif()
  add_dependencies(${model}_under_doubles tavo_node watchdog)
  add_test(NAME models_${model}_process
           COMMAND ${Python3_EXECUTABLE} ${TAVO_MODELS_DIR}/common/tests/partition_process_test.py
                   --model $<TARGET_FILE:${model}_under_doubles> --model-dir ${PROJECT_BINARY_DIR}/models/${model}
                   --node $<TARGET_FILE:tavo_node> --watchdog $<TARGET_FILE:watchdog> ${ARGN})
  set_tests_properties(models_${model}_process PROPERTIES ENVIRONMENT "TAVO_PUBLIC_IP=127.0.0.1" TIMEOUT 120
                       LABELS "integration")
endfunction()

# partition_refused_start_test(<model>): the partition executable started beside a refused settings
# file, or with a refused start-up setting, ends at once with status 1 naming it and contacts
# nothing (common/tests/partition_refused_start_test.py, in a network namespace of its own).
function(partition_refused_start_test model)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT (TARGET ${model} AND Python3_Interpreter_FOUND))
    return()
  endif()
  add_test(NAME models_${model}_refused_start
           COMMAND ${Python3_EXECUTABLE} ${TAVO_MODELS_DIR}/common/tests/partition_refused_start_test.py
                   --model $<TARGET_FILE:${model}> --model-dir ${PROJECT_BINARY_DIR}/models/${model})
  set_tests_properties(models_${model}_refused_start PROPERTIES ENVIRONMENT "TAVO_PUBLIC_IP=127.0.0.1" TIMEOUT 120
                       LABELS "integration" SKIP_RETURN_CODE 77)
endfunction()
