# ravelo_hotkeys: parse_hotkey and the registrar. Platform-neutral: the
# hotkey service comes from whatever backend the final program links.
add_library(ravelo_hotkeys STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_registration.cpp)
target_include_directories(ravelo_hotkeys PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(ravelo_hotkeys
  PUBLIC ravelo_platform ravelo_common
  PRIVATE ravelo_warnings)
