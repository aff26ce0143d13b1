# The system filters of the graph run on FFmpeg: demux, decode, scale, resample, encode and mux.
# platform/CMakeLists.txt lists media/*.cpp; the FFmpeg filters live one folder down.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QL_FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libswscale libswresample libavutil)

target_sources(qlplatform_media PRIVATE
  media/ffmpeg/asyncsource.cpp
  media/ffmpeg/audiodecoder.cpp
  media/ffmpeg/aviframes.cpp
  media/ffmpeg/avimux.cpp
  media/ffmpeg/avio.cpp
  media/ffmpeg/codec.cpp
  media/ffmpeg/colourconverter.cpp
  media/ffmpeg/demuxer.cpp
  media/ffmpeg/dib.cpp
  media/ffmpeg/dvsplitter.cpp
  media/ffmpeg/encoders.cpp
  media/ffmpeg/ffmpeg_filters.cpp
  media/ffmpeg/filewriter.cpp
  media/ffmpeg/formats.cpp
  media/ffmpeg/muxer.cpp
  media/ffmpeg/parser.cpp
  media/ffmpeg/parserpin.cpp
  media/ffmpeg/upstreamseeking.cpp
  media/ffmpeg/videodecoder.cpp)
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
