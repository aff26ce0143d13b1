# The test-only COM module and the tool that registers it from a separate process, as an installer
# would. The tests get their absolute paths as compile definitions.
add_library(com_testmodule SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/com_testmodule/testmodule.cpp)
target_link_libraries(com_testmodule PRIVATE qlplatform)

add_executable(com_regtool ${CMAKE_CURRENT_SOURCE_DIR}/tests/com_testmodule/regtool.cpp)
target_link_libraries(com_regtool PRIVATE qlplatform ${CMAKE_DL_LIBS})

add_dependencies(platform_tests com_testmodule com_regtool)
# The tests on FUSE mounts made in the test (testsupport/fuse_mount.h).
target_link_libraries(platform_tests PRIVATE qltestsupport ${CMAKE_DL_LIBS})
target_compile_definitions(platform_tests PRIVATE
  QL_COM_TESTMODULE="$<TARGET_FILE:com_testmodule>"
  QL_COM_REGTOOL="$<TARGET_FILE:com_regtool>")

# The forms tests drive widgets with QTest and declare small controls with signals of their own.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(platform_forms_tests PRIVATE Qt6::Test)
set_target_properties(platform_forms_tests PROPERTIES AUTOMOC ON)
