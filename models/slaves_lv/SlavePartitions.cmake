# The slave partitions lv2, lv4, lv6, lv7 and lv8: one program text (SlaveLv*.cpp), five
# executables that differ only in their data (zelnet_<n>_ss_lv<m>.h / _data.cpp). Included by
# models/CMakeLists.txt, so that tavo_add_partition finds the common sources beside it.
set(_slave_common ${CMAKE_CURRENT_LIST_DIR}/SlaveLv.cpp ${CMAKE_CURRENT_LIST_DIR}/SlaveLvStep.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SlaveLvMain.cpp)
foreach(_model zelnet_4_ss_lv2 zelnet_6_ss_lv4 zelnet_8_ss_lv6 zelnet_9_ss_lv7 zelnet_10_ss_lv8)
  set(_sources ${CMAKE_CURRENT_LIST_DIR}/${_model}.cpp ${_slave_common})
  set(_data ${CMAKE_CURRENT_LIST_DIR}/${_model}_data.cpp ${CMAKE_CURRENT_LIST_DIR}/SlaveLvFields.cpp)
  tavo_add_partition(${_model} SOURCES ${_sources} DATA_SOURCES ${_data})
endforeach()

# The program text over lv4's data, for the unit tests (no process entry): objects, so that every
# test links the data the common code asks for.
add_library(TavoSlaveLvModel OBJECT ${CMAKE_CURRENT_LIST_DIR}/SlaveLv.cpp ${CMAKE_CURRENT_LIST_DIR}/SlaveLvStep.cpp
            ${CMAKE_CURRENT_LIST_DIR}/SlaveLvFields.cpp ${CMAKE_CURRENT_LIST_DIR}/zelnet_6_ss_lv4_data.cpp)
target_compile_options(TavoSlaveLvModel PRIVATE ${TAVO_WARNINGS} ${TAVO_MODEL_FP_OPTIONS})
target_include_directories(TavoSlaveLvModel PUBLIC ${TAVO_MODELS_DIR} ${PROJECT_SOURCE_DIR}/platform)
target_link_libraries(TavoSlaveLvModel PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,TavoPartitionCommon>" TavoPhasor TavoSimulink)
tavo_tests(DIR ${CMAKE_CURRENT_LIST_DIR}/tests DEPS TavoSlaveLvModel TavoSFunctionHarness tavo_partition_executive_doubles
           LABELS models)
foreach(_t slave_lv_step_test slave_lv_partition_test)
  target_compile_options(models_${_t} PRIVATE ${TAVO_MODEL_FP_OPTIONS})
endforeach()
