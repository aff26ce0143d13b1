# The AVI export of the play range (exporter objects, settings dialogs, progress), compiled into the
# control library; their tests join the library's test program.
set_property(TARGET QL_MoviePlayControl PROPERTY AUTOMOC ON)
target_sources(QL_MoviePlayControl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/avi_exporters.h ${CMAKE_CURRENT_LIST_DIR}/avi_exporters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avi_rules.h ${CMAKE_CURRENT_LIST_DIR}/avi_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmaviexporterprocessing.h ${CMAKE_CURRENT_LIST_DIR}/frmaviexporterprocessing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmaviexportersetting.h ${CMAKE_CURRENT_LIST_DIR}/frmaviexportersetting.cpp)
target_link_libraries(QL_MoviePlayControl PRIVATE qlAVITools)

if(QL_BUILD_TESTS)
  target_sources(movieplaycontrol_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/avi_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/avi_processing_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/avi_exporters_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/avi_dialog_fixture.h ${CMAKE_CURRENT_LIST_DIR}/tests/avi_export_dialog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/avi_export_mends_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/avi_folder_dialog_test.cpp)
  target_link_libraries(movieplaycontrol_tests PRIVATE qlAVITools)
endif()
