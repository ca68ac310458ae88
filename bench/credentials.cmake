# bench_credentials: one press's key look-up against two bare D-Bus round
# trips to the Secret Service. Runs inside a desktop session (bench/e2e/run.sh).
pkg_check_modules(BENCH_GIO IMPORTED_TARGET gio-2.0)
if(TARGET ravelo_linux_credentials AND BENCH_GIO_FOUND)
  add_executable(bench_credentials ${CMAKE_CURRENT_LIST_DIR}/credentials_bench.cpp)
  target_link_libraries(bench_credentials PRIVATE ravelo_linux_credentials PkgConfig::BENCH_GIO ravelo_warnings)
endif()
