# The play engine, compiled into the control library; its tests join the library's test program.
set_property(TARGET QL_MoviePlayControl PROPERTY AUTOMOC ON)
target_sources(QL_MoviePlayControl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/play_engine.h ${CMAKE_CURRENT_LIST_DIR}/play_engine.cpp)
# The engine's public header derives from the forms library's persisted-properties interface.
target_link_libraries(QL_MoviePlayControl PUBLIC qlplatform_forms)

if(QL_BUILD_TESTS)
  target_sources(movieplaycontrol_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/engine_testutil.h ${CMAKE_CURRENT_LIST_DIR}/tests/play_engine_test.cpp)
endif()
