# Sound output: SDL2's audio subsystem only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(qlplatform_media PRIVATE PkgConfig::SDL2)
