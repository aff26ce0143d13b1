# Widgets for the dialogs and controls; PUBLIC so that users and their tests get them too. The
# forms classes have signals and slots, so moc runs over this library.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_link_libraries(qlplatform_forms PUBLIC Qt6::Widgets)
set_target_properties(qlplatform_forms PROPERTIES AUTOMOC ON)
