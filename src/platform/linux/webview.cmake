# ravelo_linux_webview: the window host over GTK 3 and WebKitGTK 4.1.
# ravelo_webview_bridge: its page protocol (origins, messages, event scripts),
# apart so that it is tested without a display.
pkg_check_modules(RAVELO_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(RAVELO_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_library(ravelo_webview_bridge STATIC ${CMAKE_CURRENT_LIST_DIR}/webview_bridge.cpp)
target_link_libraries(ravelo_webview_bridge
  PUBLIC ravelo_platform
  PRIVATE PkgConfig::RAVELO_GLIB ravelo_warnings)

add_library(ravelo_linux_webview STATIC ${CMAKE_CURRENT_LIST_DIR}/window_host_webkit.cpp)
# WebKitGTK is opened at run time (see load_webkit), so only its headers are
# used here; GTK is linked as usual.
pkg_check_modules(RAVELO_WEBVIEW_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
target_include_directories(ravelo_linux_webview SYSTEM PRIVATE
  $<TARGET_PROPERTY:PkgConfig::RAVELO_WEBKIT,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_options(ravelo_linux_webview PRIVATE
  $<TARGET_PROPERTY:PkgConfig::RAVELO_WEBKIT,INTERFACE_COMPILE_OPTIONS>)
target_link_libraries(ravelo_linux_webview
  PUBLIC ravelo_platform
  PRIVATE ravelo_webview_bridge ravelo_linux_desktop PkgConfig::RAVELO_WEBVIEW_GTK ravelo_common ravelo_warnings ${CMAKE_DL_LIBS}
          Threads::Threads)
