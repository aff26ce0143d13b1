# The video stream views, compiled into the control library; their tests join the library's test
# program. Files are listed one by one: the audio strips put files into the same folder.
set_property(TARGET QL_MoviePlayControl PROPERTY AUTOMOC ON)
target_sources(QL_MoviePlayControl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/geometry.h ${CMAKE_CURRENT_LIST_DIR}/geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/videoview.h ${CMAKE_CURRENT_LIST_DIR}/videoview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handlers.h ${CMAKE_CURRENT_LIST_DIR}/handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cropdialog.h ${CMAKE_CURRENT_LIST_DIR}/cropdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream.h ${CMAKE_CURRENT_LIST_DIR}/stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streams.h ${CMAKE_CURRENT_LIST_DIR}/streams.cpp)
target_link_libraries(QL_MoviePlayControl PRIVATE qlAVITools)
target_link_libraries(QL_MoviePlayControl PUBLIC qlplatform_forms)

if(QL_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_sources(movieplaycontrol_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/geometry_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/views_fixture.h
    ${CMAKE_CURRENT_LIST_DIR}/tests/videoview_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/handlers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stream_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/cropdialog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/typed_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/streams_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/whole_texts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/by_name_test.cpp)
  target_link_libraries(movieplaycontrol_tests PRIVATE Qt6::Test)
endif()
