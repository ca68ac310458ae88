# ravelo_linux_x11: main-thread dispatch (GLib), global hotkeys (Xlib grabs on
# a thread of their own), the keyboard simulator (XTest) and the clipboard (GTK).
pkg_check_modules(RAVELO_X11_DEPS REQUIRED IMPORTED_TARGET GLOBAL x11 xtst gtk+-3.0)

add_library(ravelo_linux_x11 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/main_thread_glib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkeys_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyboard_xtest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/own_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_gtk.cpp)
target_link_libraries(ravelo_linux_x11
  PUBLIC ravelo_platform
  PRIVATE PkgConfig::RAVELO_X11_DEPS Threads::Threads ravelo_common ravelo_warnings)
