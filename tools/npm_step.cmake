# Runs one npm step of the page build, serialised across build folders that
# share page/node_modules.
#   cmake -DSTEP=ci    -DPAGE=<page dir> -DNPM=<npm> -DSTAMP=<file> -P npm_step.cmake
#     npm ci, only when node_modules is missing or package-lock.json differs
#     from the one last installed; touches STAMP when it installed.
#   cmake -DSTEP=build -DPAGE=<page dir> -DNPM=<npm> -DOUT=<folder> -P npm_step.cmake
#     npm run build, writing the page into OUT (emptied first).
string(SHA256 page_id "${PAGE}")
string(SUBSTRING "${page_id}" 0 16 page_id)
set(lock "$ENV{TMPDIR}")
if(NOT lock)
  set(lock "/tmp")
endif()
file(LOCK "${lock}/ravelo-npm-${page_id}.lock" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE locked)
if(NOT locked STREQUAL "0")
  message(FATAL_ERROR "npm_step: cannot lock the page folder: ${locked}")
endif()

if(STEP STREQUAL "ci")
  file(SHA256 "${PAGE}/package-lock.json" wanted)
  set(record "${PAGE}/node_modules/.ravelo-lock-sha256")
  set(installed "")
  if(EXISTS "${record}")
    file(READ "${record}" installed)
  endif()
  if(NOT EXISTS "${PAGE}/node_modules" OR NOT installed STREQUAL wanted)
    execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${PAGE}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "npm ci failed in ${PAGE}")
    endif()
    file(WRITE "${record}" "${wanted}")
    file(TOUCH "${STAMP}")
  elseif(NOT EXISTS "${STAMP}")
    file(TOUCH "${STAMP}")
  endif()
elseif(STEP STREQUAL "build")
  if(NOT OUT)
    message(FATAL_ERROR "npm_step: STEP=build needs OUT")
  endif()
  execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT}" --emptyOutDir
                  WORKING_DIRECTORY "${PAGE}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm run build failed in ${PAGE}")
  endif()
else()
  message(FATAL_ERROR "npm_step: unknown STEP '${STEP}'")
endif()
