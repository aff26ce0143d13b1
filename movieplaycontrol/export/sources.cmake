# The player's export dialogs (save the play range, format change, progress), compiled into the
# control library; their tests join the library's test program.
set_property(TARGET QL_MoviePlayControl PROPERTY AUTOMOC ON)
target_sources(QL_MoviePlayControl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.h ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_tree.h ${CMAKE_CURRENT_LIST_DIR}/track_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folder_browser.h ${CMAKE_CURRENT_LIST_DIR}/folder_browser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proposals.h ${CMAKE_CURRENT_LIST_DIR}/proposals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/avi_tools.h ${CMAKE_CURRENT_LIST_DIR}/avi_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/export_texts.h ${CMAKE_CURRENT_LIST_DIR}/form_parts.h ${CMAKE_CURRENT_LIST_DIR}/form_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/movie_facts.h ${CMAKE_CURRENT_LIST_DIR}/movie_facts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trimmed_comments.h ${CMAKE_CURRENT_LIST_DIR}/trimmed_comments.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extractor.h ${CMAKE_CURRENT_LIST_DIR}/extractor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmprogress.h ${CMAKE_CURRENT_LIST_DIR}/frmprogress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmexportplayrange.h ${CMAKE_CURRENT_LIST_DIR}/frmexportplayrange.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmexportavi.h ${CMAKE_CURRENT_LIST_DIR}/frmexportavi.cpp)
target_link_libraries(QL_MoviePlayControl PRIVATE qlAVITools)

if(QL_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_sources(movieplaycontrol_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/proposals_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/track_tree_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/folder_browser_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/progress_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/export_fixture.h ${CMAKE_CURRENT_LIST_DIR}/tests/playrange_dialog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/format_export_test.cpp)
  target_link_libraries(movieplaycontrol_tests PRIVATE Qt6::Test KvdData qlAVITools)
endif()
