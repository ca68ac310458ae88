# ai_bench: the AI client against a local server that answers at once; prints
# figures (round-trip ratio to a bare libcurl POST, time and peak memory per
# text size). Not a test.
pkg_check_modules(BENCH_HTTPLIB IMPORTED_TARGET cpp-httplib)
pkg_check_modules(BENCH_CURL IMPORTED_TARGET libcurl)
if(BENCH_HTTPLIB_FOUND AND BENCH_CURL_FOUND)
  add_executable(ai_bench ${CMAKE_CURRENT_LIST_DIR}/ai_bench.cpp)
  target_link_libraries(ai_bench PRIVATE
    ravelo_ai nlohmann_json::nlohmann_json PkgConfig::BENCH_HTTPLIB PkgConfig::BENCH_CURL Threads::Threads
    ravelo_warnings)
endif()
