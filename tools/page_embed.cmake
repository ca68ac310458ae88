# The page build and the embedded page-file table.
#
# ravelo_add_page_files(<target> <folder> [DEPENDS <files>...])
#   Makes the static library <target>: page_files() over every file of
#   <folder>, Brotli-compressed at build time by ravelo_embed_page.
pkg_check_modules(RAVELO_BROTLI_ENC REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc)
pkg_check_modules(RAVELO_BROTLI_DEC REQUIRED IMPORTED_TARGET GLOBAL libbrotlidec)

add_executable(ravelo_embed_page ${CMAKE_CURRENT_LIST_DIR}/embed_page.cpp)
target_link_libraries(ravelo_embed_page PRIVATE PkgConfig::RAVELO_BROTLI_ENC ravelo_warnings)

function(ravelo_add_page_files target folder)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "DEPENDS")
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ravelo_embed_page ${folder} ${table} --depfile ${table}.d
    DEPENDS ravelo_embed_page ${ARG_DEPENDS}
    DEPFILE ${table}.d
    COMMENT "Embedding the page files of ${folder}"
    VERBATIM)
  add_library(${target} STATIC ${PROJECT_SOURCE_DIR}/src/manifest/page_files.cpp ${table})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target}
    PUBLIC ravelo_platform
    PRIVATE PkgConfig::RAVELO_BROTLI_DEC ravelo_warnings)
endfunction()

# The program's page: page/ is an npm project, built into this build folder.
set(RAVELO_PAGE_DIR ${PROJECT_SOURCE_DIR}/page)
set(RAVELO_PAGE_OUT ${CMAKE_BINARY_DIR}/page-dist)
find_program(RAVELO_NPM npm REQUIRED)
# npm ci runs only when node_modules is missing or package-lock.json
# changed; the check itself runs on every build and takes no time.
set(npm_installed ${CMAKE_CURRENT_BINARY_DIR}/page-npm-ci.stamp)
set(npm_step ${CMAKE_COMMAND} -DPAGE=${RAVELO_PAGE_DIR} -DNPM=${RAVELO_NPM})
add_custom_target(ravelo_page_npm_ci
  COMMAND ${npm_step} -DSTEP=ci -DSTAMP=${npm_installed} -P ${CMAKE_CURRENT_LIST_DIR}/npm_step.cmake
  BYPRODUCTS ${npm_installed}
  COMMENT "Checking the page's npm packages"
  VERBATIM)
# The page's sources are whatever lies in page/ besides node_modules and a
# dist/ left by a hand-run build; the scan records them as the next build's
# dependencies.
set(page_built ${CMAKE_CURRENT_BINARY_DIR}/page-build.stamp)
add_custom_command(
  OUTPUT ${page_built}
  COMMAND ${npm_step} -DSTEP=build -DOUT=${RAVELO_PAGE_OUT} -P ${CMAKE_CURRENT_LIST_DIR}/npm_step.cmake
  COMMAND ravelo_embed_page --scan ${page_built} ${page_built}.d ${RAVELO_PAGE_DIR}
          --exclude node_modules --exclude dist
  COMMAND ${CMAKE_COMMAND} -E touch ${page_built}
  DEPENDS ${npm_installed} ravelo_page_npm_ci ravelo_embed_page ${CMAKE_CURRENT_LIST_DIR}/npm_step.cmake
  DEPFILE ${page_built}.d
  WORKING_DIRECTORY ${RAVELO_PAGE_DIR}
  COMMENT "Building the page"
  VERBATIM)
ravelo_add_page_files(ravelo_page_files ${RAVELO_PAGE_OUT} DEPENDS ${page_built})
