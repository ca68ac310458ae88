# ravelo_shell: the setup step, tray and window handlers, start-up
# notifications, the hotkey pipeline, the paste thread and the commands.
# Platform-neutral: every outside service reaches it through App.
add_library(ravelo_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sized_thread.cpp)
target_include_directories(ravelo_shell PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ravelo_shell
  PUBLIC ravelo_platform ravelo_common ravelo_settings ravelo_hotkeys Threads::Threads
  PRIVATE ravelo_warnings)

# The program: start-up wires the Linux backends into App.
pkg_check_modules(RAVELO_SHELL_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 x11)
add_executable(ravelo
  ${CMAKE_CURRENT_LIST_DIR}/allocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/end_signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.cpp)
# The backends come after the libraries that call them (static link order).
target_link_libraries(ravelo PRIVATE
  ravelo_shell ravelo_ai ravelo_manifest ravelo_icons ravelo_settings ravelo_hotkeys
  ravelo_linux_webview ravelo_linux_desktop ravelo_linux_x11
  ravelo_linux_credentials ravelo_linux_folders
  PkgConfig::RAVELO_SHELL_GTK ravelo_warnings)
