# The icon pixels compiled into the program: library ravelo_icons
# (src/manifest/icons.hpp), generated from the committed icon files.
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_executable(embed_icons ${CMAKE_CURRENT_LIST_DIR}/embed_icons.cpp)
target_link_libraries(embed_icons PRIVATE PkgConfig::GDK_PIXBUF ravelo_warnings)

set(_ravelo_icons_dir ${PROJECT_SOURCE_DIR}/icons)
set(_ravelo_icons_gen ${CMAKE_CURRENT_BINARY_DIR}/icons_generated)
file(MAKE_DIRECTORY ${_ravelo_icons_gen})

add_custom_command(
  OUTPUT ${_ravelo_icons_gen}/embedded_icon_jpeg.cpp
  COMMAND embed_icons jpeg ${_ravelo_icons_dir}/tray-1024.jpg ${_ravelo_icons_gen}/embedded_icon_jpeg.cpp
  DEPENDS embed_icons ${_ravelo_icons_dir}/tray-1024.jpg
  COMMENT "Embedding icons/tray-1024.jpg"
  VERBATIM)
add_custom_command(
  OUTPUT ${_ravelo_icons_gen}/default_window_icon.cpp
  COMMAND embed_icons ico-rgba ${_ravelo_icons_dir}/icon.ico 256 ${_ravelo_icons_gen}/default_window_icon.cpp
  DEPENDS embed_icons ${_ravelo_icons_dir}/icon.ico
  COMMENT "Converting the 256 px image of icons/icon.ico to raw RGBA"
  VERBATIM)

add_library(ravelo_icons STATIC
  ${_ravelo_icons_gen}/embedded_icon_jpeg.cpp
  ${_ravelo_icons_gen}/default_window_icon.cpp)
target_link_libraries(ravelo_icons PUBLIC ravelo_platform)
