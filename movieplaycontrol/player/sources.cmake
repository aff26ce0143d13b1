# The player: the play engine, the player control with its strip and dialogs, compiled into the
# control library; their tests join the library's test program.
set_property(TARGET QL_MoviePlayControl PROPERTY AUTOMOC ON)
target_sources(QL_MoviePlayControl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/play_engine.h ${CMAKE_CURRENT_LIST_DIR}/play_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qlplayer.h ${CMAKE_CURRENT_LIST_DIR}/qlplayer_internal.h
  ${CMAKE_CURRENT_LIST_DIR}/qlplayer.cpp ${CMAKE_CURRENT_LIST_DIR}/qlplayer_range.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qlplayer_speed.cpp ${CMAKE_CURRENT_LIST_DIR}/qlplayer_audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qlplayer_layout.cpp ${CMAKE_CURRENT_LIST_DIR}/qlplayer_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overview_strip.h ${CMAKE_CURRENT_LIST_DIR}/overview_strip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speed_steps.h ${CMAKE_CURRENT_LIST_DIR}/speed_steps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog_twips.h
  ${CMAKE_CURRENT_LIST_DIR}/frmspeed.h ${CMAKE_CURRENT_LIST_DIR}/frmspeed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frminformation.h ${CMAKE_CURRENT_LIST_DIR}/frminformation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmeditcomment.h ${CMAKE_CURRENT_LIST_DIR}/frmeditcomment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/systempicture.h ${CMAKE_CURRENT_LIST_DIR}/systempicture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frmtaglist.h ${CMAKE_CURRENT_LIST_DIR}/frmtaglist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_of_timecode.h ${CMAKE_CURRENT_LIST_DIR}/frmseek.h ${CMAKE_CURRENT_LIST_DIR}/frmseek.cpp
  ${CMAKE_CURRENT_LIST_DIR}/position_dialog.h ${CMAKE_CURRENT_LIST_DIR}/position_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qlplayer_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_error_text.h ${CMAKE_CURRENT_LIST_DIR}/file_error_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plotdata.h ${CMAKE_CURRENT_LIST_DIR}/plotdata.cpp)
# The engine's public header derives from the forms library's persisted-properties interface.
target_link_libraries(QL_MoviePlayControl PUBLIC qlplatform_forms)

if(QL_BUILD_TESTS)
  target_sources(movieplaycontrol_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/engine_testutil.h ${CMAKE_CURRENT_LIST_DIR}/tests/play_engine_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/player_fixture.h ${CMAKE_CURRENT_LIST_DIR}/tests/player_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/player_speed_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/player_view_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/mvset_fixture.h ${CMAKE_CURRENT_LIST_DIR}/tests/player_texts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/player_comments_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/tag_list_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/seek_dialog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/position_dialog_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/player_files_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/player_unread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/by_name_test.cpp)
  # The file commands' tests bind this fake PlotData from the control library's folder.
  add_library(PlotDataFake SHARED ${CMAKE_CURRENT_LIST_DIR}/tests/fake_plotdata.cpp)
  set_target_properties(PlotDataFake PROPERTIES OUTPUT_NAME PlotData)
  add_dependencies(movieplaycontrol_tests PlotDataFake)
  target_compile_definitions(movieplaycontrol_tests PRIVATE
    QLTEST_FAKE_PLOTDATA="$<TARGET_FILE:PlotDataFake>")
endif()

if(QL_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  target_link_libraries(movieplaycontrol_tests PRIVATE Qt6::Test)
  # Screenshots the player tests keep for people to look at.
  target_compile_definitions(movieplaycontrol_tests PRIVATE
    QLTEST_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/test-artifacts")
  # Resource bundles for qlSystemPicture are made at test time by Qt's own compiler.
  find_package(Qt6 REQUIRED COMPONENTS Core)
  target_compile_definitions(movieplaycontrol_tests PRIVATE QLTEST_RCC_TOOL="$<TARGET_FILE:Qt6::rcc>")
endif()
