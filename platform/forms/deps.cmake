# Widgets for the dialogs and controls; PUBLIC so that users and their tests get them too. The
# forms classes have signals and slots: moc runs over the headers, so they join the sources.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_link_libraries(qlplatform_forms PUBLIC Qt6::Widgets)
target_sources(qlplatform_forms PRIVATE
  forms/application.h
  forms/displayloss.h
  forms/filedialog.h
  forms/messagebox.h
  forms/metrics.h
  forms/modalform.h
  forms/numericedit.h
  forms/picture.h
  forms/picturebox.h
  forms/printdialog.h
  forms/processstarter.h
  forms/propertybag.h
  forms/quitsignals.h
  forms/service_slot.h
  forms/textfit.h
  forms/translations.h
  forms/urlopener.h)
set_target_properties(qlplatform_forms PROPERTIES AUTOMOC ON)
# The display-loss watcher asks Qt's X connection whether it broke.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(qlplatform_forms PRIVATE PkgConfig::XCB)
# The picture box draws through a GDI-style DC; the printer dialog hands out QPrinters.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
target_link_libraries(qlplatform_forms PUBLIC qlplatform_gdi Qt6::PrintSupport)
