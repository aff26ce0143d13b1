# The system filters of the graph run on FFmpeg: demux, decode, scale, resample, encode and mux.
# platform/CMakeLists.txt globs media/*.cpp; the FFmpeg filters live one folder down.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QL_FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libswscale libswresample libavutil)

file(GLOB QL_MEDIA_FFMPEG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/media/ffmpeg/*.cpp)
target_sources(qlplatform_media PRIVATE ${QL_MEDIA_FFMPEG_SOURCES})
target_link_libraries(qlplatform_media PRIVATE PkgConfig::QL_FFMPEG)

# The ffmpeg_* tests make their fixtures with the ffmpeg tool. platform_media_tests is defined after
# the deps files run, so its extra source is added once this folder is done.
if(QL_BUILD_TESTS)
  function(ql_media_ffmpeg_test_deps)
    if(TARGET platform_media_tests)
      target_sources(platform_media_tests PRIVATE ${PROJECT_SOURCE_DIR}/testsupport/ffmpeg_tool.cpp
        ${PROJECT_SOURCE_DIR}/testsupport/dv_avi.cpp)
    endif()
  endfunction()
  cmake_language(DEFER CALL ql_media_ffmpeg_test_deps)
endif()
