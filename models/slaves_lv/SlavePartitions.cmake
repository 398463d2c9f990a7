# The slave partitions lv2, lv4, lv6, lv7 and lv8: one program text (SlaveLv*.cpp), five
# executables that differ only in their data (zelnet_<n>_ss_lv<m>.h / _data.cpp). Included by
# models/CMakeLists.txt, so that tavo_add_partition finds the common sources beside it.
set(_slave_common ${CMAKE_CURRENT_LIST_DIR}/SlaveLv.cpp ${CMAKE_CURRENT_LIST_DIR}/SlaveLvStep.cpp)
foreach(_model zelnet_4_ss_lv2 zelnet_6_ss_lv4 zelnet_8_ss_lv6 zelnet_9_ss_lv7 zelnet_10_ss_lv8)
  set(_sources ${CMAKE_CURRENT_LIST_DIR}/${_model}.cpp ${_slave_common})
  set(_data ${CMAKE_CURRENT_LIST_DIR}/${_model}_data.cpp ${CMAKE_CURRENT_LIST_DIR}/SlaveLvFields.cpp)
  tavo_add_partition(${_model} SOURCES ${_sources} DATA_SOURCES ${_data})
  # Until the units a shipped partition needs exist, the runs use the same program over the test
  # doubles of those units, its links real.
  if(NOT TARGET ${_model})
    tavo_add_partition(${_model} SOURCES ${_sources} DATA_SOURCES ${_data}
                       TEST_DOUBLES ${TAVO_MODELS_DIR}/common/tests/partition_unit_doubles.cpp
                                    ${PROJECT_SOURCE_DIR}/src/executive/tests/startup_doubles_fixture.cpp)
  endif()
endforeach()

tavo_tests(DIR ${CMAKE_CURRENT_LIST_DIR}/tests DEPS TavoPartitionCommon LABELS models)
add_library(TavoSlaveLvStep STATIC ${CMAKE_CURRENT_LIST_DIR}/SlaveLvStep.cpp ${CMAKE_CURRENT_LIST_DIR}/SlaveLvFields.cpp)
target_compile_options(TavoSlaveLvStep PRIVATE ${TAVO_WARNINGS} ${TAVO_MODEL_FP_OPTIONS})
target_link_libraries(TavoSlaveLvStep PUBLIC TavoPartitionCommon)
target_link_libraries(models_slave_lv_step_test PRIVATE TavoSlaveLvStep)
target_compile_options(models_slave_lv_step_test PRIVATE ${TAVO_MODEL_FP_OPTIONS})
