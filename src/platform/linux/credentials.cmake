# ravelo_linux_credentials: the credential store on the Secret Service (libsecret).
pkg_check_modules(RAVELO_LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(ravelo_linux_credentials STATIC credentials_libsecret.cpp)
target_link_libraries(ravelo_linux_credentials
  PUBLIC ravelo_platform
  PRIVATE PkgConfig::RAVELO_LIBSECRET ravelo_warnings)

# ravelo_linux_folders: the roaming application-data folder (XDG user configuration folder).
pkg_check_modules(RAVELO_FOLDERS_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
add_library(ravelo_linux_folders STATIC folders_glib.cpp)
target_link_libraries(ravelo_linux_folders
  PUBLIC ravelo_platform
  PRIVATE PkgConfig::RAVELO_FOLDERS_GLIB ravelo_warnings)
