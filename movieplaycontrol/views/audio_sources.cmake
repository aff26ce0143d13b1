# The time controls and the audio strips, compiled into the control library; their tests join the
# library's test program. Files are listed one by one: the video views share this folder.
target_sources(QL_MoviePlayControl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/timedisp.h ${CMAKE_CURRENT_LIST_DIR}/timedisp.cpp)

if(QL_BUILD_TESTS)
  target_sources(movieplaycontrol_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/time_disp_test.cpp)
endif()
