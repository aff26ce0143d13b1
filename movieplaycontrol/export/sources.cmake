# The player's export dialogs (save the play range, format change, progress), compiled into the
# control library; their tests join the library's test program.
set_property(TARGET QL_MoviePlayControl PROPERTY AUTOMOC ON)
target_sources(QL_MoviePlayControl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.h ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_tree.h ${CMAKE_CURRENT_LIST_DIR}/track_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_browser.h ${CMAKE_CURRENT_LIST_DIR}/folder_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proposals.h ${CMAKE_CURRENT_LIST_DIR}/proposals.cpp)
target_link_libraries(QL_MoviePlayControl PRIVATE qlAVITools)

if(QL_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_sources(movieplaycontrol_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/proposals_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/track_tree_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/folder_browser_test.cpp)
  target_link_libraries(movieplaycontrol_tests PRIVATE Qt6::Test)
endif()
