# The device contexts draw with QPainter; PUBLIC so that users and their tests get QtGui too.
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(qlplatform_gdi PUBLIC Qt6::Gui)
