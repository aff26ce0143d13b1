# The time controls and the audio strips, compiled into the control library; their tests join the
# library's test program. Files are listed one by one: the video views share this folder.
target_sources(QL_MoviePlayControl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/timedisp.h ${CMAKE_CURRENT_LIST_DIR}/timedisp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timefields.h ${CMAKE_CURRENT_LIST_DIR}/timefields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timedisp_box.h ${CMAKE_CURRENT_LIST_DIR}/timedisp_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/timecode_control.h ${CMAKE_CURRENT_LIST_DIR}/timecode_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_stream.h ${CMAKE_CURRENT_LIST_DIR}/audio_stream.cpp)
# The widgets' headers carry Q_OBJECT.
set_property(TARGET QL_MoviePlayControl PROPERTY AUTOMOC ON)

if(QL_BUILD_TESTS)
  target_sources(movieplaycontrol_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/time_disp_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/time_box_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/time_code_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/audio_stream_test.cpp)
endif()

find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(QL_MoviePlayControl PUBLIC qlplatform_forms)
if(QL_BUILD_TESTS)
  target_link_libraries(movieplaycontrol_tests PRIVATE Qt6::Test)
endif()
