# The device contexts draw with QPainter; PUBLIC so that users and platform_tests get QtGui too.
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(qlplatform PUBLIC Qt6::Gui)
