# ravelo_linux_desktop: the tray icon (GtkStatusIcon), desktop notifications
# (libnotify), image decoding (libjpeg for JPEG, gdk-pixbuf for the rest) and
# the one instance per session (a name on the session bus, GDBus).
pkg_check_modules(RAVELO_DESKTOP_DEPS REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-pixbuf-2.0 libnotify libjpeg)

add_library(ravelo_linux_desktop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tray_gtk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notifier_libnotify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_gdkpixbuf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/single_instance_gdbus.cpp)
target_link_libraries(ravelo_linux_desktop
  PUBLIC ravelo_platform
  PRIVATE PkgConfig::RAVELO_DESKTOP_DEPS ravelo_common Threads::Threads ravelo_warnings)
